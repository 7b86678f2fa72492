/*
 * Supplies the out-of-line answers of the product's branding. For each of the five modules, its
 * description, SHA-1 digest list and file name come from the ModuleDescriptions helpers called
 * with that module's value, so the getters of one kind differ only in that value. The direct-probe
 * keys depend on the caller's flag.
 */
#include "product/GenTLBrandingOV.h"

#include "product/ModuleDescriptions.h"

namespace GenTLCore::Virel {

using M = ModuleDescription;

// The XML, digest and file-name getters of one module all pass the same enumerator, so a new
// module needs the same value in all three.
std::string GenTLBrandingOV::GetSystemXml() const { return GetDescription(M::System); }
std::string GenTLBrandingOV::GetInterfaceXml() const { return GetDescription(M::Interface); }
std::string GenTLBrandingOV::GetLocalDeviceXml() const { return GetDescription(M::LocalDevice); }
std::string GenTLBrandingOV::GetDataStreamXml() const { return GetDescription(M::DataStream); }
std::string GenTLBrandingOV::GetRemoteDeviceXml() const { return GetDescription(M::RemoteDevice); }

Sha1DigestList GenTLBrandingOV::GetSystemXmlSha1() const { return GetDescriptionSha1(M::System); }
Sha1DigestList GenTLBrandingOV::GetInterfaceXmlSha1() const { return GetDescriptionSha1(M::Interface); }
Sha1DigestList GenTLBrandingOV::GetLocalDeviceXmlSha1() const { return GetDescriptionSha1(M::LocalDevice); }
Sha1DigestList GenTLBrandingOV::GetDataStreamXmlSha1() const { return GetDescriptionSha1(M::DataStream); }
Sha1DigestList GenTLBrandingOV::GetRemoteDeviceXmlSha1() const { return GetDescriptionSha1(M::RemoteDevice); }

std::string GenTLBrandingOV::GetSystemXmlFileName() const { return GetDescriptionFileName(M::System); }
std::string GenTLBrandingOV::GetInterfaceXmlFileName() const { return GetDescriptionFileName(M::Interface); }
std::string GenTLBrandingOV::GetLocalDeviceXmlFileName() const { return GetDescriptionFileName(M::LocalDevice); }
std::string GenTLBrandingOV::GetDataStreamXmlFileName() const { return GetDescriptionFileName(M::DataStream); }
std::string GenTLBrandingOV::GetRemoteDeviceXmlFileName() const { return GetDescriptionFileName(M::RemoteDevice); }
// The prefix helper takes no module value and is reached only through this getter.
std::string GenTLBrandingOV::GetRemoteDeviceXmlFilePrefix() const { return GetRemoteDeviceDescriptionFilePrefix(); }

// With probeOnMiss set, the only key is "ip"; otherwise the list is empty.
TextList GenTLBrandingOV::GetDirectProbeKeys(bool probeOnMiss) const {
  if (probeOnMiss) return TextList{"ip"};
  return {};
}

}  // namespace GenTLCore::Virel
