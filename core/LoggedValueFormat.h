// Texts of the values that the call log shows: GenTL error and enumeration
// names, values behind output pointers, typed info values, port data.
//
// Every formatter reads the consumer's memory only through the pointers it
// is given and never more bytes than the size it is given: a null pointer
// prints as a marker, a value that would need more bytes than there are
// prints "{ insufficient buffer size }".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/GenTL.h"

namespace GenTLCore {

// "GC_ERR_SUCCESS", "GC_ERR_ERROR" .. "GC_ERR_AMBIGUOUS"; "Unknown" otherwise.
const char* GetErrorCodeName(GC_ERROR code) noexcept;
// INFO_DATATYPE names (0, 1 and 3..14); "Unknown" otherwise (2 included).
const char* InfoDataTypeName(INFO_DATATYPE type) noexcept;

// The enumerations that call lines name; each answers "Unknown" for a value
// it does not list.
enum class NameTable {
  TLInfo,
  PortInfo,
  EventType,
  EventInfo,
  EventDataInfo,
  InterfaceInfo,
  DeviceInfo,
  DeviceAccess,
  StreamInfo,
  BufferInfo,
  UrlInfo,
  BufferPartInfo,
  FlowInfo,
  SegmentInfo,
  QueueOperation,
  StartFlags,
  StopFlags,
};
const char* EnumName(NameTable table, int32_t value) noexcept;

// What a pointer argument points to.
enum class PointeeKind {
  Size,    // size_t, unsigned decimal
  Count,   // uint32_t, unsigned decimal
  Handle,  // a pointer stored there, in pointer form
  Flag,    // bool8_t, "true" / "false"
};
// "{ null }" for a null pointer, else the value behind it.
std::string FormatPointee(const void* pointer, PointeeKind kind);

// A pointer as the standard stream prints one: "0x" and lowercase hex, "0"
// for null.
std::string FormatPointer(const void* pointer);
// A port address: "0x" and lowercase hex, "0x0" for zero.
std::string FormatAddress(uint64_t address);

// The text of an INFO_DATATYPE value held in `buffer` whose size is behind
// `size`: strings up to 128 bytes ("..." after longer ones), numbers at the
// type's width, byte dumps of up to 8 bytes ("... " after longer ones).
std::string FormatInfoValue(const void* buffer, const INFO_DATATYPE* type, const size_t* size);
// "*piType=..., *pBuffer=..., *piSize=..." of a get-info call. `readLimit`,
// when given, caps the bytes read from `buffer` (the size the consumer gave
// before the call) without changing the size printed. `sizeText` and
// `valueText`, when given, are printed in place of the size and the value,
// which are then not read at all (a refused call may have left them
// unwritten).
std::string FormatInfoOutput(const INFO_DATATYPE* type, const void* buffer, const size_t* size,
                             const size_t* readLimit = nullptr, const char* sizeText = nullptr,
                             const char* valueText = nullptr);
// A byte dump of the data; for 2, 4 and 8 bytes followed by
// " [<unsigned>U, <signed>S]".
std::string FormatPortData(const void* buffer, const size_t* size);

// A text argument: the first 128 characters of the NUL-terminated text,
// "..." after a longer one, "{ null }" for a null pointer.
std::string FormatTextArgument(const char* text);
// A dump of `length` bytes (like FormatInfoValue of a buffer type);
// "{ null }" for a null buffer.
std::string FormatDump(const void* buffer, size_t length);

}  // namespace GenTLCore
