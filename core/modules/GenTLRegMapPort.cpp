/*
 * Connects the port hooks to the register map. Reads and writes go straight to the map, and port
 * information is answered from the handle ID, the branding, the host byte order and the two naming
 * hooks. IsPortImplemented gates all three hooks. The persistence and streaming hooks all default
 * to agreeing, so a module that overrides none of them always succeeds in Begin and End.
 */
#include "core/modules/GenTLRegMapPort.h"

#include "core/BrandingControl.h"
#include "core/InfoWriters.h"
#include "core/Identifiers.h"
#include "core/TLSControl.h"

namespace GenTLCore {

namespace {

constexpr const char* NotImplementedText = "Port functionality not implemented for this module.";

GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

}  // namespace

GenTLRegMapPort::GenTLRegMapPort() = default;
GenTLRegMapPort::~GenTLRegMapPort() = default;

GC_ERROR GenTLRegMapPort::Read(uint64_t address, void* buffer, size_t* size) {
  // The gate is asked on every call, so a module may switch its port on or off at run time.
  if (!IsPortImplemented()) return Fail(GC_ERR_NOT_IMPLEMENTED, NotImplementedText);
  return ReadRegisters(address, buffer, size);
}

GC_ERROR GenTLRegMapPort::Write(uint64_t address, const void* buffer, size_t* size) {
  if (!IsPortImplemented()) return Fail(GC_ERR_NOT_IMPLEMENTED, NotImplementedText);
  return WriteRegisters(address, buffer, size);
}

GC_ERROR GenTLRegMapPort::GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  if (!IsPortImplemented()) return Fail(GC_ERR_NOT_IMPLEMENTED, NotImplementedText);
  // The command is cast to unsigned, so a negative value falls to the default case.
  switch (static_cast<uint32_t>(command)) {
    case PORT_INFO_ID: return WriteInfoString(type, buffer, size, GetID());
    case PORT_INFO_VENDOR: return WriteInfoString(type, buffer, size, GetBranding()->GetVendor());
    case PORT_INFO_MODEL: return WriteInfoString(type, buffer, size, GetBranding()->GetModel());
    case PORT_INFO_TLTYPE: return WriteInfoString(type, buffer, size, GetBranding()->GetTLType());
    case PORT_INFO_MODULE: return WriteInfoString(type, buffer, size, GetModuleName());
    // Both endianness answers come from the host, because the register map stores numeric values
    // in host byte order.
    case PORT_INFO_LITTLE_ENDIAN: return WriteInfoBool8(type, buffer, size, IsLittleEndianHost());
    case PORT_INFO_BIG_ENDIAN: return WriteInfoBool8(type, buffer, size, !IsLittleEndianHost());
    // Read and write access are granted at port level; the map checks each register's access on
    // every request.
    case PORT_INFO_ACCESS_READ: return WriteInfoBool8(type, buffer, size, true);
    case PORT_INFO_ACCESS_WRITE: return WriteInfoBool8(type, buffer, size, true);
    case PORT_INFO_ACCESS_NA: return WriteInfoBool8(type, buffer, size, false);
    case PORT_INFO_ACCESS_NI: return WriteInfoBool8(type, buffer, size, false);
    case PORT_INFO_VERSION: return WriteInfoString(type, buffer, size, GetBranding()->GetVersion());
    case PORT_INFO_PORTNAME: return WriteInfoString(type, buffer, size, GetPortName());
    default: return Fail(GC_ERR_NOT_IMPLEMENTED, "GetPortInfo: unknown port info command requested");
  }
}

// The default gives every module a port; an override answering false makes Read, Write and GetInfo
// fail with GC_ERR_NOT_IMPLEMENTED.
bool GenTLRegMapPort::IsPortImplemented() { return true; }
bool GenTLRegMapPort::OnCoreFeaturePersistenceBegin() { return true; }
bool GenTLRegMapPort::OnCoreFeaturePersistenceEnd() { return true; }
bool GenTLRegMapPort::OnCoreRegisterStreamingBegin() { return true; }
bool GenTLRegMapPort::OnCoreRegisterStreamingEnd() { return true; }
bool GenTLRegMapPort::OnTLFeaturePersistenceBegin() { return true; }
bool GenTLRegMapPort::OnTLFeaturePersistenceEnd() { return true; }
bool GenTLRegMapPort::OnTLRegisterStreamingBegin() { return true; }
bool GenTLRegMapPort::OnTLRegisterStreamingEnd() { return true; }

}  // namespace GenTLCore
