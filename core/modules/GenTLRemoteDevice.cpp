/*
 * Answers the identity and port-info queries of a device's own port from the device tag given at
 * construction. The constructor builds the port id once from the tag's id, vendor and model.
 * GetInfo then answers each PORT_INFO command from the tag, from the branding, or from the
 * subclass's byte-order and writability hooks. Without a tag the port is marked unusable, and
 * every text taken from the tag comes back empty.
 */
#include "core/modules/GenTLRemoteDevice.h"

#include "core/BrandingControl.h"
#include "core/InfoWriters.h"
#include "core/Identifiers.h"
#include "core/TLSControl.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

// The id is built only when there is a tag; otherwise m_portId stays empty, so GetID answers an
// empty string.
GenTLRemoteDevice::GenTLRemoteDevice(const CountedPtr<DeviceTag>& deviceTag) : m_deviceTag(deviceTag) {
  if (m_deviceTag) {
    m_portId = MakeDeviceId(m_deviceTag->GetID(), m_deviceTag->GetVendorName(), m_deviceTag->GetModelName());
    return;
  }
  // A missing tag does not stop construction; the port is marked unusable instead, and the ACCESS
  // answers show it.
  QTL_LOG("Assert", LogLevelInfo) << "Remote device not fully constructed due to an internal error." << std::endl;
  MarkUnusable();
}

GenTLRemoteDevice::~GenTLRemoteDevice() = default;

std::string GenTLRemoteDevice::GetID() { return m_portId; }

// The log id uses only the tag's id, unlike the port id, which also folds in vendor and model.
std::string GenTLRemoteDevice::GetLogID() {
  return MakeRemoteDevicePortId(m_deviceTag ? m_deviceTag->GetID() : std::string());
}

GC_ERROR GenTLRemoteDevice::GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  const DeviceTag* tag = m_deviceTag.get();
  switch (static_cast<uint32_t>(command)) {
    case PORT_INFO_ID: return WriteInfoString(type, buffer, size, GetID());
    case PORT_INFO_VENDOR: return WriteInfoString(type, buffer, size, tag ? tag->GetVendorName() : std::string());
    case PORT_INFO_MODEL: return WriteInfoString(type, buffer, size, tag ? tag->GetModelName() : std::string());
    case PORT_INFO_TLTYPE: return WriteInfoString(type, buffer, size, GetBranding()->GetTLType());
    case PORT_INFO_MODULE: return WriteInfoString(type, buffer, size, "Device");
    case PORT_INFO_LITTLE_ENDIAN: return WriteInfoBool8(type, buffer, size, IsLittleEndian());
    case PORT_INFO_BIG_ENDIAN: return WriteInfoBool8(type, buffer, size, !IsLittleEndian());
    // With a usable read-only port the answers are read true, write false and NA false; with an
    // unusable port they are read false, write false and NA true.
    case PORT_INFO_ACCESS_READ: return WriteInfoBool8(type, buffer, size, !IsUnusable());
    case PORT_INFO_ACCESS_WRITE: return WriteInfoBool8(type, buffer, size, !IsUnusable() && IsWritable());
    case PORT_INFO_ACCESS_NA: return WriteInfoBool8(type, buffer, size, IsUnusable());
    case PORT_INFO_ACCESS_NI: return WriteInfoBool8(type, buffer, size, false);
    case PORT_INFO_VERSION: return WriteInfoString(type, buffer, size, tag ? tag->GetVersion() : std::string());
    case PORT_INFO_PORTNAME: return WriteInfoString(type, buffer, size, "Device");
    default:
      SetLastError(GC_ERR_NOT_IMPLEMENTED, "GetPortInfo: unknown port info command requested for remote device");
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

}  // namespace GenTLCore
