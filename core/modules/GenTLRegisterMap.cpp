/*
 * Keeps register records in a set ordered by address and serves byte-range reads and writes across
 * them by calling typed value hooks for each register. Records are inserted, possibly by a
 * subclass through OnExtendRegMap. FinalizeRegMap then fills the gaps with dummy entries and fixes
 * the bounds, so every address within [m_lowest, m_end) finds an entry. A request is checked in
 * full (bounds, availability, access and variable sizes) before any value is read or written, and
 * is then split into one piece per register. Each typed access goes to a standard or a custom hook
 * by IsStandardId, and hooks that are not overridden fail with GC_ERR_ERROR.
 */
#include "core/modules/GenTLRegisterMap.h"

#include <cstring>
#include <iomanip>
#include <limits>
#include <new>

#include "core/TLSControl.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {

GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

// NA and any value other than the fixed kinds count as neither readable nor writable.
bool IsReadable(int32_t access) { return access == RegisterAccessRO || access == RegisterAccessRW; }
bool IsWritable(int32_t access) { return access == RegisterAccessWO || access == RegisterAccessRW; }

// The range [address, address + n) lies within [lowest, end), computed without
// forming a sum that could wrap.
bool WithinBounds(uint64_t address, uint64_t n, uint64_t lowest, uint64_t end) {
  // For example, with lowest 0x100 and end 0x200, address 0x1F0 with n 0x10 passes (0x10 <= 0x10)
  // and n 0x11 fails.
  return address >= lowest && address <= end && n <= end - address;
}

// Logs the refused record in hex, then restores decimal output for the rest of the line.
void LogRefusedRecord(uint32_t id, uint64_t address, uint64_t length) {
  QTL_LOG("Assert", LogLevelError) << "Register record " << id << " at 0x" << std::hex << address << " with length 0x" << length
                                   << std::dec << " refused: empty or past the end of the address space"
                                   << std::endl;
}

}  // namespace

GenTLRegisterMap::GenTLRegisterMap() = default;
GenTLRegisterMap::~GenTLRegisterMap() = default;

bool GenTLRegisterMap::Insert(uint64_t address, uint64_t length, int32_t access, int32_t type, uint32_t id,
                              bool variableSize) {
  // An empty or wrapping range would break the ordering of the set (it would
  // be equivalent to two registers that are not equivalent to each other).
  if (length == 0 || length > std::numeric_limits<uint64_t>::max() - address) {
    LogRefusedRecord(id, address, length);
    return false;
  }
  // When an equivalent entry is already in the set, .second is false and the new record is
  // destroyed unlogged; only empty or wrapping ranges are logged.
  return m_entries.insert(std::make_unique<Register>(address, length, access, type, id, variableSize)).second;
}

void GenTLRegisterMap::AddRegisters(const std::vector<RegisterDesc>& records) {
  for (const RegisterDesc& d : records) {
    // Numeric kinds get a fixed length of 8 or 4 bytes whatever d.length says; only string and raw
    // records use d.length, and only raw records may have a variable size.
    switch (d.type) {
      case RegisterTypeString:
        Insert(d.address, d.length, d.access, d.type, d.id, false);
        break;
      case RegisterTypeUInt64:
      case RegisterTypeInt64:
      case RegisterTypeFloat64:
        Insert(d.address, 8, d.access, d.type, d.id, false);
        break;
      case RegisterTypeUInt32:
      case RegisterTypeInt32:
      case RegisterTypeFloat32:
        Insert(d.address, 4, d.access, d.type, d.id, false);
        break;
      case RegisterTypeRaw:
        Insert(d.address, d.length, d.access, d.type, d.id, d.variableSize != 0);
        break;
      default:
        break;  // unknown kinds are skipped
    }
  }
}

void GenTLRegisterMap::AddStringRegister(uint64_t address, uint64_t length, int32_t access, uint32_t id) {
  // Like every insertion, this silently keeps the existing entry when an equivalent one is
  // present.
  Insert(address, length, access, RegisterTypeString, id, false);
}

void GenTLRegisterMap::AddUInt32Register(uint64_t address, int32_t access, uint32_t id) {
  Insert(address, 4, access, RegisterTypeUInt32, id, false);
}

// Only forwards to the subclass hook, which may insert more records.
void GenTLRegisterMap::ExtendRegMap() { OnExtendRegMap(); }

void GenTLRegisterMap::FinalizeRegMap() {
  // With no entries nothing is set, and m_lowest and m_end keep their previous values.
  if (m_entries.empty()) return;
  // Gaps are collected first and inserted after the loop, so the walk over the set never meets
  // entries it has just added.
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  const Register* previous = nullptr;
  for (const auto& e : m_entries) {
    // For example, registers at 0x0 of length 4 and at 0x10 of length 8 give one gap at 0x4 of
    // length 0xC.
    if (previous != nullptr && previous->End() < e->address)
      gaps.emplace_back(previous->End(), e->address - previous->End());
    previous = e.get();
  }
  for (const auto& [address, length] : gaps) m_entries.insert(std::make_unique<DummyRegister>(address, length));
  // The bounds run from the first register's address to the last one's end, and the dummy entries
  // make that range contiguous.
  m_lowest = (*m_entries.begin())->address;
  m_end = (*m_entries.rbegin())->End();
}

int32_t GenTLRegisterMap::CurrentAccess(const Register& r) {
  // A record declared dynamic asks the hook on every request; the default hook answers NA, which
  // refuses both reading and writing.
  return r.access == RegisterAccessDynamic ? GetDynamicAccess(r.id) : r.access;
}

GC_ERROR GenTLRegisterMap::VariableSize(const Register& r, uint64_t& size) {
  uint64_t current = 0;
  // Standard and custom identifiers have separate size hooks, matching the value dispatch below.
  GC_ERROR rc = IsStandardId(r.id) ? GetVariableSize(r.id, current) : GetCustomVariableSize(r.id, current);
  if (rc != GC_ERR_SUCCESS) return rc;
  // A size hook never widens the register beyond its declared range.
  size = current < r.length ? current : r.length;
  return GC_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Reads

GC_ERROR GenTLRegisterMap::ReadRegisters(uint64_t address, void* buffer, const size_t* size) {
  // A null size pointer counts as zero bytes. Bounds are checked first, so address m_end with size
  // 0 passes the bounds check and then fails as a zero-size request.
  const uint64_t n = size != nullptr ? *size : 0;
  if (!WithinBounds(address, n, m_lowest, m_end))
    return Fail(GC_ERR_INVALID_ADDRESS, "The read request exceeds bounds of the register map.");
  if (n == 0) return Fail(GC_ERR_INVALID_PARAMETER, "The read request of zero size required.");
  if (buffer == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "The read request has no buffer.");

  auto first = m_entries.find(address);
  // address + n - 1 cannot wrap here: n is at least 1 and address + n does not exceed m_end.
  auto last = m_entries.find(address + n - 1);
  // Within the bounds of a finalised map every address has an entry.
  if (first == m_entries.end() || last == m_entries.end())
    return Fail(GC_ERR_INVALID_ADDRESS, "The read request contains invalid addresses.");
  // stop is one past the entry that holds the last byte, so [first, stop) covers every register
  // the request touches, in address order.
  auto stop = std::next(last);
  // Every register is checked before any is read, so a refused request calls no value hook.
  for (auto it = first; it != stop; ++it) {
    const Register& r = **it;
    if (!r.IsAvailable()) return Fail(GC_ERR_INVALID_ADDRESS, "The read request contains invalid addresses.");
    if (!IsReadable(CurrentAccess(r)))
      return Fail(GC_ERR_ACCESS_DENIED, "The read request contains unreadable register(s).");
  }

  auto* dest = static_cast<uint8_t*>(buffer);
  uint64_t a = address;
  uint64_t remaining = n;
  for (auto it = first; it != stop; ++it) {
    const Register& r = **it;
    // For example, address 0x2 with n 6 over 4-byte registers at 0x0 and 0x4: the first piece is k
    // = min(6, 4 - 2) = 2 at offset 2, and the second is k = min(4, 4) = 4 at offset 0.
    const uint64_t room = r.End() - a;
    const uint64_t k = remaining < room ? remaining : room;
    GC_ERROR rc = ReadRegisterValue(r, a - r.address, k, dest);
    // A hook failure stops the read, and the bytes already copied stay in the caller's buffer.
    if (rc != GC_ERR_SUCCESS) return rc;
    a += k;
    dest += k;
    remaining -= k;
  }
  return GC_ERR_SUCCESS;
}

template <typename T>
GC_ERROR GenTLRegisterMap::ReadNumeric(const Register& r, uint64_t offset, uint64_t k, uint8_t* dest) {
  T value{};
  GC_ERROR rc = ReadValue(r.id, value);
  if (rc != GC_ERR_SUCCESS) return rc;
  // Host byte order: the register's bytes are the value as it lies in memory.
  if (offset > sizeof(T) || k > sizeof(T) - offset) return Fail(GC_ERR_ERROR, "Internal register access error");
  // For example, reading 2 bytes at offset 2 of the uint32 0x11223344 on a little-endian host
  // yields 0x22 then 0x11.
  std::memcpy(dest, reinterpret_cast<const uint8_t*>(&value) + offset, k);
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLRegisterMap::ReadRegisterValue(const Register& r, uint64_t offset, uint64_t k, uint8_t* dest) {
  switch (r.type) {
    case RegisterTypeString: {
      std::string_view view;
      std::string copy;
      // PeekString lets a hook expose its text without a copy; otherwise the value is fetched into
      // `copy`, which outlives `view` within this case.
      if (!PeekString(r.id, view)) {
        GC_ERROR rc = ReadStringValue(r.id, copy);
        if (rc != GC_ERR_SUCCESS) return rc;
        view = copy;
      }
      // Bytes behind the end of the text read as 0; a longer text is cut.
      uint64_t copied = 0;
      if (offset < view.size()) {
        const uint64_t available = view.size() - offset;
        copied = k < available ? k : available;
        std::memcpy(dest, view.data() + offset, copied);
      }
      // For example, the text "ab" read with offset 0 and k 4 gives 'a', 'b', 0, 0, and with
      // offset 5 it gives four zero bytes.
      std::memset(dest + copied, 0, k - copied);
      return GC_ERR_SUCCESS;
    }
    case RegisterTypeUInt64: return ReadNumeric<uint64_t>(r, offset, k, dest);
    case RegisterTypeInt64: return ReadNumeric<int64_t>(r, offset, k, dest);
    case RegisterTypeUInt32: return ReadNumeric<uint32_t>(r, offset, k, dest);
    case RegisterTypeInt32: return ReadNumeric<int32_t>(r, offset, k, dest);
    case RegisterTypeFloat64: return ReadNumeric<double>(r, offset, k, dest);
    case RegisterTypeFloat32: return ReadNumeric<float>(r, offset, k, dest);
    case RegisterTypeRaw: {
      std::vector<uint8_t> bytes;
      GC_ERROR rc = ReadRawValue(r.id, bytes);
      if (rc != GC_ERR_SUCCESS) return rc;
      // Unlike a string, a raw value shorter than the requested range is an I/O error, not zero
      // padding.
      if (offset > bytes.size() || k > bytes.size() - offset)
        return Fail(GC_ERR_IO, "Failed to read all requested data from raw register");
      std::memcpy(dest, bytes.data() + offset, k);
      return GC_ERR_SUCCESS;
    }
    default:
      return Fail(GC_ERR_ERROR, "Internal register access error");
  }
}

// ---------------------------------------------------------------------------
// Writes

GC_ERROR GenTLRegisterMap::WriteRegisters(uint64_t address, const void* buffer, const size_t* size) {
  const uint64_t n = size != nullptr ? *size : 0;
  // The checks run in the same order as for reads, so a write of size 0 at m_end also fails as a
  // zero-size request.
  if (!WithinBounds(address, n, m_lowest, m_end))
    return Fail(GC_ERR_INVALID_ADDRESS, "The write request exceeds bounds of the register map.");
  if (n == 0) return Fail(GC_ERR_INVALID_PARAMETER, "The write request of zero size required.");
  if (buffer == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "The write request has no buffer.");

  // requestEnd - 1 is the last byte written; the entry holding it is `last`.
  const uint64_t requestEnd = address + n;
  auto first = m_entries.find(address);
  auto last = m_entries.find(requestEnd - 1);
  if (first == m_entries.end() || last == m_entries.end())
    return Fail(GC_ERR_INVALID_ADDRESS, "The write request contains invalid addresses.");
  auto stop = std::next(last);
  // Current sizes of the variable-size registers touched, in address order;
  // asked once, before anything is written.
  std::vector<uint64_t> currentSizes;
  // Access is checked for every register before any size hook is asked, so a refused request calls
  // no hook except for dynamic access.
  for (auto it = first; it != stop; ++it) {
    const Register& r = **it;
    if (!r.IsAvailable()) return Fail(GC_ERR_INVALID_ADDRESS, "The write request contains invalid addresses.");
    if (!IsWritable(CurrentAccess(r)))
      return Fail(GC_ERR_ACCESS_DENIED, "The write request contains unwritable register(s).");
  }
  for (auto it = first; it != stop; ++it) {
    const Register& r = **it;
    if (!r.variableSize) continue;
    uint64_t current = 0;
    GC_ERROR rc = VariableSize(r, current);
    if (rc != GC_ERR_SUCCESS) return rc;
    // The bytes of the request that fall into this register must lie within
    // its current size; writing past it would hand the hook an offset outside
    // the value or leave the rest of the request unwritten.
    const uint64_t touchedEnd = requestEnd < r.End() ? requestEnd : r.End();
    // For example, a register at 0x100 of length 16 with current size 6: a write of 0x100 to 0x108
    // touches 8 bytes, more than 6, and is refused, while 0x100 to 0x106 is allowed.
    if (touchedEnd - r.address > current)
      return Fail(GC_ERR_INVALID_ADDRESS, "The write request contains invalid addresses.");
    // Sizes are stored in iteration order, so the write loop takes them back through nextSize
    // without asking the hook again.
    currentSizes.push_back(current);
  }

  const auto* src = static_cast<const uint8_t*>(buffer);
  uint64_t a = address;
  uint64_t remaining = n;
  size_t nextSize = 0;
  for (auto it = first; it != stop; ++it) {
    const Register& r = **it;
    // For a variable-size register, the current size rather than the declared length bounds the
    // piece and decides whether it is whole.
    const uint64_t regSize = r.variableSize ? currentSizes[nextSize++] : r.length;
    const uint64_t room = r.address + regSize - a;
    const uint64_t k = remaining < room ? remaining : room;
    const uint64_t offset = a - r.address;
    // A whole piece covers the register from its first byte to its size, so no read-modify-write
    // is needed.
    const bool whole = offset == 0 && k == regSize;
    // Read-modify-write is allowed only for records declared RW; a dynamic record counts as
    // unreadable here even when its current access is RW.
    const bool readable = r.access == RegisterAccessRW;
    GC_ERROR rc = WriteRegisterValue(r, offset, k, src, whole, readable);
    // A hook failure stops the loop, and the pieces already written stay written.
    if (rc != GC_ERR_SUCCESS) return rc;
    a += k;
    src += k;
    remaining -= k;
  }
  return GC_ERR_SUCCESS;
}

template <typename T>
GC_ERROR GenTLRegisterMap::WriteNumeric(const Register& r, uint64_t offset, uint64_t k, const uint8_t* src,
                                        bool whole, bool readable) {
  T value{};
  if (offset > sizeof(T) || k > sizeof(T) - offset) return Fail(GC_ERR_ERROR, "Internal register access error");
  // For a partial piece the current value is read and the piece copied over it; for example,
  // writing the byte 0xFF at offset 0 of the uint32 0x11223344 on a little-endian host stores
  // 0x112233FF.
  if (!whole) {
    if (!readable)
      return Fail(GC_ERR_ACCESS_DENIED,
                  "The partial write request not possible on unreadable  numeric register (read-modify-write "
                  "needed).");
    GC_ERROR rc = ReadValue(r.id, value);
    if (rc != GC_ERR_SUCCESS) return rc;
  }
  std::memcpy(reinterpret_cast<uint8_t*>(&value) + offset, src, k);
  return WriteValue(r.id, value);
}

GC_ERROR GenTLRegisterMap::WriteRegisterValue(const Register& r, uint64_t offset, uint64_t k, const uint8_t* src,
                                              bool whole, bool readable) {
  switch (r.type) {
    case RegisterTypeString: {
      // A whole write passes all k bytes as the text, any NUL bytes included.
      if (whole) return WriteStringValue(r.id, std::string(reinterpret_cast<const char*>(src), k));
      // A piece that starts at offset 0 and ends in a NUL is taken as a complete text: it is cut
      // at the first NUL and replaces the value without a read, so the bytes 'h', 'i', 0, 0 store
      // "hi".
      if (offset == 0 && src[k - 1] == 0)
        return WriteStringValue(r.id, std::string(reinterpret_cast<const char*>(src), ::strnlen(
                                                      reinterpret_cast<const char*>(src), k)));
      if (!readable)
        return Fail(GC_ERR_ACCESS_DENIED,
                    "The partial write request not possible on unreadable  string register (read-modify-write "
                    "needed).");
      std::string value;
      GC_ERROR rc = ReadStringValue(r.id, value);
      if (rc != GC_ERR_SUCCESS) return rc;
      try {
        // Resizing pads with NULs when the piece reaches past the current text; for example, the
        // text "ab" with offset 4 and k 2 becomes "ab", two NULs, then the two written bytes.
        if (value.size() < offset + k) value.resize(offset + k, '\0');
      } catch (const std::bad_alloc&) {
        return Fail(GC_ERR_OUT_OF_MEMORY, "Failed to allocated space for the string register data");
      } catch (const std::length_error&) {
        return Fail(GC_ERR_OUT_OF_MEMORY, "Failed to allocated space for the string register data");
      }
      std::memcpy(value.data() + offset, src, k);
      return WriteStringValue(r.id, value);
    }
    case RegisterTypeUInt64: return WriteNumeric<uint64_t>(r, offset, k, src, whole, readable);
    case RegisterTypeInt64: return WriteNumeric<int64_t>(r, offset, k, src, whole, readable);
    case RegisterTypeUInt32: return WriteNumeric<uint32_t>(r, offset, k, src, whole, readable);
    case RegisterTypeInt32: return WriteNumeric<int32_t>(r, offset, k, src, whole, readable);
    case RegisterTypeFloat64: return WriteNumeric<double>(r, offset, k, src, whole, readable);
    case RegisterTypeFloat32: return WriteNumeric<float>(r, offset, k, src, whole, readable);
    case RegisterTypeRaw: {
      // A whole raw write replaces the value with exactly the k bytes given.
      if (whole) return WriteRawValue(r.id, std::vector<uint8_t>(src, src + k));
      if (!readable)
        return Fail(GC_ERR_ACCESS_DENIED,
                    "The partial write request not possible on unreadable  raw register (read-modify-write "
                    "needed).");
      std::vector<uint8_t> bytes;
      GC_ERROR rc = ReadRawValue(r.id, bytes);
      if (rc != GC_ERR_SUCCESS) return rc;
      // Unlike a string, a raw value is never grown by a partial write; a piece past its current
      // length is an I/O error.
      if (offset > bytes.size() || k > bytes.size() - offset)
        return Fail(GC_ERR_IO, "Failed to read-modify-write all requested data to raw register");
      std::memcpy(bytes.data() + offset, src, k);
      return WriteRawValue(r.id, bytes);
    }
    default:
      return Fail(GC_ERR_ERROR, "Internal register access error");
  }
}

// ---------------------------------------------------------------------------
// Dispatch by identifier

#define QTL_DISPATCH_READ(T, Std, Custom) \
  GC_ERROR GenTLRegisterMap::ReadValue(uint32_t id, T& v) { return IsStandardId(id) ? Std(id, v) : Custom(id, v); }
// Each use below defines one ReadValue or WriteValue overload, sending standard identifiers to the
// plain hook and all others to the Custom hook; T picks the overload from ReadNumeric and
// WriteNumeric.
#define QTL_DISPATCH_WRITE(T, Std, Custom) \
  GC_ERROR GenTLRegisterMap::WriteValue(uint32_t id, T v) { return IsStandardId(id) ? Std(id, v) : Custom(id, v); }
QTL_DISPATCH_READ(uint64_t, ReadUInt64, ReadCustomUInt64)
QTL_DISPATCH_READ(int64_t, ReadInt64, ReadCustomInt64)
QTL_DISPATCH_READ(uint32_t, ReadUInt32, ReadCustomUInt32)
QTL_DISPATCH_READ(int32_t, ReadInt32, ReadCustomInt32)
QTL_DISPATCH_READ(double, ReadFloat64, ReadCustomFloat64)
QTL_DISPATCH_READ(float, ReadFloat32, ReadCustomFloat32)
QTL_DISPATCH_WRITE(uint64_t, WriteUInt64, WriteCustomUInt64)
QTL_DISPATCH_WRITE(int64_t, WriteInt64, WriteCustomInt64)
QTL_DISPATCH_WRITE(uint32_t, WriteUInt32, WriteCustomUInt32)
QTL_DISPATCH_WRITE(int32_t, WriteInt32, WriteCustomInt32)
QTL_DISPATCH_WRITE(double, WriteFloat64, WriteCustomFloat64)
QTL_DISPATCH_WRITE(float, WriteFloat32, WriteCustomFloat32)
#undef QTL_DISPATCH_READ
#undef QTL_DISPATCH_WRITE

GC_ERROR GenTLRegisterMap::ReadStringValue(uint32_t id, std::string& v) {
  // Strings and raw values use the same split by identifier.
  return IsStandardId(id) ? ReadString(id, v) : ReadCustomString(id, v);
}
GC_ERROR GenTLRegisterMap::WriteStringValue(uint32_t id, const std::string& v) {
  return IsStandardId(id) ? WriteString(id, v) : WriteCustomString(id, v);
}
GC_ERROR GenTLRegisterMap::ReadRawValue(uint32_t id, std::vector<uint8_t>& v) {
  return IsStandardId(id) ? ReadRaw(id, v) : ReadCustomRaw(id, v);
}
GC_ERROR GenTLRegisterMap::WriteRawValue(uint32_t id, const std::vector<uint8_t>& v) {
  return IsStandardId(id) ? WriteRaw(id, v) : WriteCustomRaw(id, v);
}

// ---------------------------------------------------------------------------
// Default hooks

int32_t GenTLRegisterMap::GetDynamicAccess(uint32_t) { return RegisterAccessNA; }
// By default no registers are added.
void GenTLRegisterMap::OnExtendRegMap() {}
// False makes ReadRegisterValue fetch a copy through ReadStringValue.
bool GenTLRegisterMap::PeekString(uint32_t, std::string_view&) { return false; }

// Every typed hook defaults to failing with GC_ERR_ERROR, so a register whose type the subclass
// does not serve is still inserted and fails only when accessed.
#define QTL_DEFAULT_HOOK(Name, Arg, Text) \
  GC_ERROR GenTLRegisterMap::Name(uint32_t, Arg) { return Fail(GC_ERR_ERROR, Text); }
QTL_DEFAULT_HOOK(ReadString, std::string&, "Internal error: unexpected string register read access")
QTL_DEFAULT_HOOK(ReadUInt64, uint64_t&, "Internal error: unexpected uint64 register read access")
QTL_DEFAULT_HOOK(ReadInt64, int64_t&, "Internal error: unexpected int64 register read access")
QTL_DEFAULT_HOOK(ReadUInt32, uint32_t&, "Internal error: unexpected uint32 register read access")
QTL_DEFAULT_HOOK(ReadInt32, int32_t&, "Internal error: unexpected int32 register read access")
QTL_DEFAULT_HOOK(ReadFloat64, double&, "Internal error: unexpected float64 register read access")
QTL_DEFAULT_HOOK(ReadFloat32, float&, "Internal error: unexpected float32 register read access")
QTL_DEFAULT_HOOK(ReadRaw, std::vector<uint8_t>&, "Internal error: unexpected raw register read access")
QTL_DEFAULT_HOOK(WriteString, const std::string&, "Internal error: unexpected string register write access")
QTL_DEFAULT_HOOK(WriteUInt64, uint64_t, "Internal error: unexpected uint64 register write access")
QTL_DEFAULT_HOOK(WriteInt64, int64_t, "Internal error: unexpected int64 register write access")
QTL_DEFAULT_HOOK(WriteUInt32, uint32_t, "Internal error: unexpected uint32 register write access")
QTL_DEFAULT_HOOK(WriteInt32, int32_t, "Internal error: unexpected int32 register write access")
QTL_DEFAULT_HOOK(WriteFloat64, double, "Internal error: unexpected float64 register write access")
QTL_DEFAULT_HOOK(WriteFloat32, float, "Internal error: unexpected float32 register write access")
QTL_DEFAULT_HOOK(WriteRaw, const std::vector<uint8_t>&, "Internal error: unexpected raw register write access")
QTL_DEFAULT_HOOK(GetVariableSize, uint64_t&, "Internal error: unexpected variable sized register size query")
QTL_DEFAULT_HOOK(ReadCustomString, std::string&, "Internal error: unexpected string custom register read access")
QTL_DEFAULT_HOOK(ReadCustomUInt64, uint64_t&, "Internal error: unexpected uint64 custom register read access")
QTL_DEFAULT_HOOK(ReadCustomInt64, int64_t&, "Internal error: unexpected int64 custom register read access")
QTL_DEFAULT_HOOK(ReadCustomUInt32, uint32_t&, "Internal error: unexpected uint32 custom register read access")
QTL_DEFAULT_HOOK(ReadCustomInt32, int32_t&, "Internal error: unexpected int32 custom register read access")
QTL_DEFAULT_HOOK(ReadCustomFloat64, double&, "Internal error: unexpected float64 custom register read access")
QTL_DEFAULT_HOOK(ReadCustomFloat32, float&, "Internal error: unexpected float32 custom register read access")
QTL_DEFAULT_HOOK(ReadCustomRaw, std::vector<uint8_t>&, "Internal error: unexpected raw custom register read access")
QTL_DEFAULT_HOOK(WriteCustomString, const std::string&,
                 "Internal error: unexpected string custom register write access")
QTL_DEFAULT_HOOK(WriteCustomUInt64, uint64_t, "Internal error: unexpected uint64 custom register write access")
QTL_DEFAULT_HOOK(WriteCustomInt64, int64_t, "Internal error: unexpected int64 custom register write access")
QTL_DEFAULT_HOOK(WriteCustomUInt32, uint32_t, "Internal error: unexpected uint32 custom register write access")
QTL_DEFAULT_HOOK(WriteCustomInt32, int32_t, "Internal error: unexpected int32 custom register write access")
QTL_DEFAULT_HOOK(WriteCustomFloat64, double, "Internal error: unexpected float64 custom register write access")
QTL_DEFAULT_HOOK(WriteCustomFloat32, float, "Internal error: unexpected float32 custom register write access")
QTL_DEFAULT_HOOK(WriteCustomRaw, const std::vector<uint8_t>&,
                 "Internal error: unexpected raw custom register write access")
QTL_DEFAULT_HOOK(GetCustomVariableSize, uint64_t&,
                 "Internal error: unexpected variable sized custom register size query")
#undef QTL_DEFAULT_HOOK

}  // namespace GenTLCore
