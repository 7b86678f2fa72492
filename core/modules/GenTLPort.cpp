/*
 * Implements the port entry points on top of the subclass's Read, Write and GetInfo hooks, and
 * answers URL queries from records stored by SetPortURLs. Every public entry takes the handle lock
 * first, so the hooks and the URL table are reached only under it. Single transfers report zero
 * bytes on failure, and stacked transfers report in *count how many entries completed. URL queries
 * tell a port with no URL table (not implemented) apart from a table with no records.
 */
#include "core/modules/GenTLPort.h"

#include <cstring>
#include <string>

#include "core/InfoWriters.h"
#include "core/TLSControl.h"

namespace GenTLCore {

namespace {

// Records the message through SetLastError and hands the code back, so callers can fail in one
// statement.
GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

// One entry at a time, stopping at the first failure with the count set to
// the number of entries completed before it.
template <typename Transfer>
GC_ERROR Stacked(PORT_REGISTER_STACK_ENTRY* entries, size_t* count, const char* nullText,
                 const char* entryText, Transfer transfer) {
  if (entries == nullptr || count == nullptr) {
    // With a valid count but null entries, the count is zeroed so no entry is reported done.
    if (count != nullptr) *count = 0;
    return Fail(GC_ERR_INVALID_PARAMETER, nullText);
  }
  // The count is read once, and the entries are processed in order.
  const size_t n = *count;
  for (size_t i = 0; i < n; ++i) {
    PORT_REGISTER_STACK_ENTRY& e = entries[i];
    // A null buffer with bytes to move would be dereferenced by the hook.
    if (e.pBuffer == nullptr && e.Size != 0) {
      *count = i;
      // For example, with three entries where the second has a null buffer and size 4, the first
      // is transferred and *count becomes 1.
      return Fail(GC_ERR_INVALID_PARAMETER, entryText);
    }
    // The hook works on a local size, and the entry's Size is updated only on success, so a
    // failing entry keeps its requested size.
    size_t size = e.Size;
    GC_ERROR rc = transfer(e.Address, e.pBuffer, &size);
    if (rc != GC_ERR_SUCCESS) {
      *count = i;
      return rc;
    }
    e.Size = size;
  }
  return GC_ERR_SUCCESS;
}

}  // namespace

GenTLPort::GenTLPort() = default;
GenTLPort::~GenTLPort() = default;

GC_ERROR GenTLPort::ReadPort(uint64_t address, void* buffer, size_t* size) {
  RecursiveLock lock(GetHandleLock());
  // Size zero is refused before the hook is called.
  if (buffer == nullptr || size == nullptr || *size == 0)
    return Fail(GC_ERR_INVALID_PARAMETER, "ReadPort: invalid buffer/size pointer");
  GC_ERROR rc = Read(address, buffer, size);
  // On failure the caller sees zero bytes transferred, whatever the hook left in *size.
  if (rc != GC_ERR_SUCCESS) *size = 0;
  return rc;
}

GC_ERROR GenTLPort::WritePort(uint64_t address, const void* buffer, size_t* size) {
  RecursiveLock lock(GetHandleLock());
  if (buffer == nullptr || size == nullptr || *size == 0)
    return Fail(GC_ERR_INVALID_PARAMETER, "WritePort: invalid buffer/size pointer");
  GC_ERROR rc = Write(address, buffer, size);
  if (rc != GC_ERR_SUCCESS) *size = 0;
  return rc;
}

GC_ERROR GenTLPort::GetPortInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  RecursiveLock lock(GetHandleLock());
  return GetInfo(command, type, buffer, size);
}

GC_ERROR GenTLPort::ReadPortStacked(PORT_REGISTER_STACK_ENTRY* entries, size_t* count) {
  RecursiveLock lock(GetHandleLock());
  // The lambda only adapts the Read hook to the common transfer signature.
  return Stacked(entries, count, "ReadPortStacked: invalid pointer to register entries or their size",
                 "ReadPortStacked: register entry with a null buffer",
                 [this](uint64_t address, void* buffer, size_t* size) { return Read(address, buffer, size); });
}

GC_ERROR GenTLPort::WritePortStacked(PORT_REGISTER_STACK_ENTRY* entries, size_t* count) {
  RecursiveLock lock(GetHandleLock());
  // The Write hook takes a const buffer, and the entry's mutable buffer converts to it implicitly.
  return Stacked(entries, count, "WritePortStacked: invalid pointer to register entries or their size",
                 "WritePortStacked: register entry with a null buffer",
                 [this](uint64_t address, void* buffer, size_t* size) { return Write(address, buffer, size); });
}

GC_ERROR GenTLPort::GetNumPortURLs(uint32_t* number) {
  RecursiveLock lock(GetHandleLock());
  // m_hasUrlTable, not the record count, decides whether the port exists; after SetPortURLs with
  // an empty list this reports 0 URLs.
  if (!m_hasUrlTable) return Fail(GC_ERR_NOT_IMPLEMENTED, "GetNumPortURLs: this module does not implement a port");
  if (number == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetNumPortURLs: invalid num_urls pointer");
  *number = static_cast<uint32_t>(m_urls.size());
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLPort::GetPortURLInfo(uint32_t index, int32_t command, INFO_DATATYPE* type, void* buffer,
                                   size_t* size) {
  RecursiveLock lock(GetHandleLock());
  if (!m_hasUrlTable) return Fail(GC_ERR_NOT_IMPLEMENTED, "GetPortURLInfo: this module does not implement a port");
  if (index >= m_urls.size())
    return Fail(GC_ERR_INVALID_INDEX, "GetPortURLInfo: invalid URL index, not that many URLs available");
  // The command is compared unsigned, so a negative command becomes a large value and is refused
  // by the range check below.
  const uint32_t cmd = static_cast<uint32_t>(command);
  if (cmd > URL_INFO_FILENAME) return Fail(GC_ERR_NOT_IMPLEMENTED, "GetPortURLInfo: unknown URL info command requested");
  const PortURLInfo& r = m_urls[index];
  // The local scheme alone carries a register address and size, and together with the file scheme
  // a file name.
  const bool local = r.scheme == URL_SCHEME_LOCAL;
  switch (cmd) {
    case URL_INFO_URL:
      return WriteInfoString(type, buffer, size, r.url);
    case URL_INFO_SCHEMA_VER_MAJOR:
    case URL_INFO_SCHEMA_VER_MINOR:
      if (!r.hasSchema) return Fail(GC_ERR_NOT_AVAILABLE, "GetPortURLInfo: schema version not available");
      return WriteInfoInt32(type, buffer, size,
                            cmd == URL_INFO_SCHEMA_VER_MAJOR ? r.schemaVersionMajor : r.schemaVersionMinor);
    case URL_INFO_FILE_VER_MAJOR:
    case URL_INFO_FILE_VER_MINOR:
    case URL_INFO_FILE_VER_SUBMINOR:
      if (!r.hasFileVersion) return Fail(GC_ERR_NOT_AVAILABLE, "GetPortURLInfo: XML version not available");
      return WriteInfoInt32(type, buffer, size,
                            cmd == URL_INFO_FILE_VER_MAJOR   ? r.fileVersionMajor
                            : cmd == URL_INFO_FILE_VER_MINOR ? r.fileVersionMinor
                                                             : r.fileVersionSubminor);
    case URL_INFO_FILE_SHA1_HASH:
      // A record whose digest is too short has none to report.
      if (!r.hasSha1 || r.sha1.size() < PortURLInfo::Sha1Size)
        return Fail(GC_ERR_NOT_AVAILABLE, "GetPortURLInfo: SHA1 hash not available");
      // Exactly Sha1Size bytes are written, even if the record holds more.
      return WriteInfoBuffer(type, buffer, size, r.sha1.data(), PortURLInfo::Sha1Size);
    case URL_INFO_FILE_REGISTER_ADDRESS:
    case URL_INFO_FILE_SIZE:
      if (!local)
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetPortURLInfo: XML file register address/size  available only for local URL scheme");
      return WriteInfoUInt64(type, buffer, size,
                             cmd == URL_INFO_FILE_REGISTER_ADDRESS ? r.registerAddress : r.fileSize);
    case URL_INFO_SCHEME:
      return WriteInfoInt32(type, buffer, size, r.scheme);
    // Any in-range command not matched above is answered like FILENAME.
    case URL_INFO_FILENAME:
    default:
      if (!local && r.scheme != URL_SCHEME_FILE)
        return Fail(GC_ERR_NOT_AVAILABLE, "GetPortURLInfo: XML file name available only for local and file URL schemes");
      return WriteInfoString(type, buffer, size, r.fileName);
  }
}

// The result is a list of NUL-terminated strings, each the URL followed by
// ?SchemaVersion=major.minor.0, with one more NUL after the last. For example, a single record "U"
// with schema 1.1 gives "U?SchemaVersion=1.1.0" plus two NULs, 23 bytes in all.
GC_ERROR GenTLPort::GetPortURL(char* buffer, size_t* size) {
  RecursiveLock lock(GetHandleLock());
  if (size == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetPortURL: invalid buffer size pointer");
  if (m_urls.empty()) return Fail(GC_ERR_NO_DATA, "GetPortURL: no URL's available for this port");
  std::string text;
  for (const PortURLInfo& r : m_urls) {
    text += r.url;
    text += "?SchemaVersion=";
    // The schema version is printed from the record fields whether or not hasSchema is set.
    text += std::to_string(r.schemaVersionMajor);
    text += '.';
    text += std::to_string(r.schemaVersionMinor);
    text += ".0";
    // An appended '\0' is part of the std::string's content, so size() counts every terminator.
    text += '\0';
  }
  text += '\0';
  // A null buffer is a size query: *size receives the needed length and nothing is copied.
  if (buffer == nullptr) {
    *size = text.size();
    return GC_ERR_SUCCESS;
  }
  // A buffer that is too small is left untouched, and *size keeps the caller's value instead of
  // the needed length.
  if (*size < text.size())
    return Fail(GC_ERR_BUFFER_TOO_SMALL, "GetPortURL: the buffer is not sufficient for the URL string.");
  std::memcpy(buffer, text.data(), text.size());
  *size = text.size();
  return GC_ERR_SUCCESS;
}

void GenTLPort::SetPortURLs(const std::vector<PortURLInfo>& records) {
  // The records are copied, so the caller's vector may change afterwards.
  m_urls = records;
  m_hasUrlTable = true;
}

}  // namespace GenTLCore
