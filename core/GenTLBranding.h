// The product identity: texts, environment-variable names, module XML
// documents, identifier hooks and behaviour switches. The product supplies
// one at load; everything reads it through GetBranding (BrandingControl.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha1DigestList = std::vector<Sha1Digest>;
using TextList = std::vector<std::string>;

// GenTLBranding is an abstract interface of const queries only, with no data members, so one
// instance can answer any number of callers. A product subclass must override all of them, as
// DefaultBranding does. BrandingControl holds the installed one in a CountedPtr. GetBranding
// returns a raw pointer to it, so a caller must not delete what it gets.
class GenTLBranding {
 public:
  // Virtual, because the last CountedPtr reference in BrandingControl releases a product subclass
  // through this base type. Without it the subclass's own destructor would not run.
  virtual ~GenTLBranding() = default;

  virtual std::string GetTLType() const = 0;
  virtual bool SupportsMultiPartBuffers() const = 0;
  virtual bool SupportsFlowsAndCompositeBuffers() const = 0;
  virtual bool SyncStreamThreadScheduling() const = 0;
  virtual bool SupportsDeviceEventThreadScheduling() const = 0;
  // Major and minor only, while the XML version further down has a third, subminor part.
  virtual uint32_t GetInterfaceTLVersionMajor() const = 0;
  virtual uint32_t GetInterfaceTLVersionMinor() const = 0;
  // These return the names of the environment variables; reading the variables themselves is left
  // to the caller.
  virtual std::string GetLoggingEnvVarName() const = 0;
  virtual std::string GetLogLevelEnvVarName() const = 0;
  virtual std::string GetVendor() const = 0;
  virtual std::string GetModel() const = 0;
  virtual std::string GetVersion() const = 0;
  virtual std::string GetIdPrefix() const = 0;
  // Empty answers let the framework build the ID or name itself.
  virtual std::string GetDevicePortId(const std::string& deviceId, const std::string& vendor,
                                      const std::string& model) const = 0;
  // Like GetDevicePortId, an empty answer here and from the two display-name hooks below hands
  // naming back to the framework. The arguments carry what the framework already knows about the
  // stream, interface or device.
  virtual std::string GetStreamPortId(const std::string& streamName,
                                      const std::string& streamIndex) const = 0;
  virtual std::string GetDisplayName() const = 0;
  virtual std::string GetInterfaceDisplayName(const std::string& interfaceId,
                                              const std::string& displayName) const = 0;
  virtual std::string GetDeviceDisplayName(const std::string& deviceId, const std::string& vendor,
                                           const std::string& model) const = 0;
  virtual std::string GetLockFileName() const = 0;
  virtual bool RelaxedParameterChecks() const = 0;
  virtual bool CloseLibraryAtUnload() const = 0;
  virtual bool AllowAnnounceDuringAcquisition() const = 0;
  virtual bool AllowStopWhenNotStarted() const = 0;
  // The timeout is uint64_t, which matches the uint64_t iTimeout parameters of the update-list
  // functions in GenTLFunctionList.h.
  virtual uint64_t GetDefaultDiscoveryTimeout() const = 0;
  virtual uint32_t GetDefaultNumAuxBuffers() const = 0;
  virtual bool CallBufferFilledHook() const = 0;
  // The five modules (system, interface, local device, data stream, remote device) each have three
  // members: an XML text, a SHA-1 list and a file name. They share the one version triple declared
  // just after the XML getters.
  virtual std::string GetSystemXml() const = 0;
  virtual std::string GetInterfaceXml() const = 0;
  virtual std::string GetLocalDeviceXml() const = 0;
  virtual std::string GetDataStreamXml() const = 0;
  virtual std::string GetRemoteDeviceXml() const = 0;
  virtual uint32_t GetXmlVersionMajor() const = 0;
  virtual uint32_t GetXmlVersionMinor() const = 0;
  virtual uint32_t GetXmlVersionSubminor() const = 0;
  // Each digest is a 20-byte array, which is the size of a SHA-1 hash. Because a list is returned,
  // a module can report more than one digest.
  virtual Sha1DigestList GetSystemXmlSha1() const = 0;
  virtual Sha1DigestList GetInterfaceXmlSha1() const = 0;
  virtual Sha1DigestList GetLocalDeviceXmlSha1() const = 0;
  virtual Sha1DigestList GetDataStreamXmlSha1() const = 0;
  virtual Sha1DigestList GetRemoteDeviceXmlSha1() const = 0;
  virtual std::string GetSystemXmlFileName() const = 0;
  virtual std::string GetInterfaceXmlFileName() const = 0;
  virtual std::string GetLocalDeviceXmlFileName() const = 0;
  virtual std::string GetDataStreamXmlFileName() const = 0;
  virtual std::string GetRemoteDeviceXmlFileName() const = 0;
  virtual char GetDirectProbeMarker() const = 0;
  // probeOnMiss true: keys whose IDs, when not in the device list, run a
  // discovery of just that key and value; false: keys that only match
  // devices already listed.
  virtual TextList GetDirectProbeKeys(bool probeOnMiss) const = 0;
  virtual TextList GetInterfaceLookupKeys() const = 0;
  virtual TextList GetStreamLookupKeys() const = 0;
};

}  // namespace GenTLCore
