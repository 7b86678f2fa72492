/*
 * Emulates a remote device's port on a register map of its own. Activation publishes the
 * branding's XML as a read-only register and as a local URL. After that, port reads and writes go
 * straight to the map by address, and string registers are answered by id.
 */
#include "core/modules/GenTLVirtualRemoteDevice.h"

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/TLSControl.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

GenTLVirtualRemoteDevice::GenTLVirtualRemoteDevice(const CountedPtr<DeviceTag>& deviceTag)
    : GenTLRemoteDevice(deviceTag) {}

GenTLVirtualRemoteDevice::~GenTLVirtualRemoteDevice() = default;

// Order matters here. The XML register is added before ExtendRegMap so that the subclass adds its
// registers to the same map, and FinalizeRegMap runs only once every register is in.
void GenTLVirtualRemoteDevice::OnActivate() {
  GenTLBranding* branding = GetBranding();
  m_xml = branding->GetRemoteDeviceXml();
  // The register's size is the text's length at this point, so a 2000-byte XML text gives a
  // 2000-byte read-only register.
  if (!m_xml.empty()) AddStringRegister(PortURLInfo::XmlAddress, m_xml.size(), RegisterAccessRO, XmlRegisterId);
  ExtendRegMap();
  FinalizeRegMap();
  // Without an XML text there is nothing a URL could point at: the port keeps
  // an empty URL table, so a consumer sees no URL instead of one that fails.
  if (m_xml.empty()) {
    QTL_LOG("Assert", LogLevelError) << "Remote device published without an XML description." << std::endl;
    SetPortURLs({});
    return;
  }
  SetPortURLs({PortURLInfo::MakeLocal(branding->GetRemoteDeviceXmlFileName(), m_xml,
                                      branding->GetRemoteDeviceXmlSha1())});
}

GC_ERROR GenTLVirtualRemoteDevice::Read(uint64_t address, void* buffer, size_t* size) {
  return ReadRegisters(address, buffer, size);
}

GC_ERROR GenTLVirtualRemoteDevice::Write(uint64_t address, const void* buffer, size_t* size) {
  return WriteRegisters(address, buffer, size);
}

bool GenTLVirtualRemoteDevice::IsLittleEndian() { return IsLittleEndianHost(); }
bool GenTLVirtualRemoteDevice::IsWritable() { return true; }

// Unlike PeekString, this fetches the text from the branding again on every call rather than using
// the copy kept at activation.
GC_ERROR GenTLVirtualRemoteDevice::ReadString(uint32_t id, std::string& value) {
  if (id == XmlRegisterId) {
    value = GetBranding()->GetRemoteDeviceXml();
    return GC_ERR_SUCCESS;
  }
  SetLastError(GC_ERR_ERROR, "Internal error: cannot identify the remote device string register to be read");
  return GC_ERR_ERROR;
}

// The view points into m_xml, so it stays valid only while this object lives and m_xml is not
// reassigned.
bool GenTLVirtualRemoteDevice::PeekString(uint32_t id, std::string_view& value) {
  if (id != XmlRegisterId) return false;
  value = m_xml;
  return true;
}

}  // namespace GenTLCore
