/*
 * Turns GenTL codes, enumeration values and the raw memory behind call arguments into short log
 * texts. Name lookups go through Lookup over fixed tables indexed by the value, so a value outside
 * a table or on an empty slot becomes "Unknown". The value formatters share Read, which copies
 * bytes into a local of the wanted type, and the Append helpers, whose limits of 128 text bytes
 * and 8 dump bytes keep each line short. FormatInfoOutput joins FormatInfoValue and FormatPointee
 * into the outputs part of a get-info call line. FormatPortData adds integer readings to a dump.
 */
#include "core/LoggedValueFormat.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <locale>
#include <sstream>

namespace GenTLCore {

namespace {

// Returned for every value a table does not name; as a string literal it has static storage, so
// callers may keep the pointer.
constexpr const char* kUnknown = "Unknown";
constexpr size_t kTextLimit = 128;
constexpr size_t kDumpLimit = 8;

template <size_t N>
const char* Lookup(const char* const (&names)[N], int64_t index) noexcept {
  // The index is int64_t, so negative and oversized values are rejected before indexing. A null
  // slot marks a value the table leaves unnamed.
  if (index < 0 || index >= static_cast<int64_t>(N) || names[index] == nullptr) return kUnknown;
  return names[index];
}

// Indexed by -code - 1001.
const char* const kErrorNames[] = {
    "GC_ERR_ERROR",           "GC_ERR_NOT_INITIALIZED",  "GC_ERR_NOT_IMPLEMENTED",   "GC_ERR_RESOURCE_IN_USE",
    "GC_ERR_ACCESS_DENIED",   "GC_ERR_INVALID_HANDLE",   "GC_ERR_INVALID_ID",        "GC_ERR_NO_DATA",
    "GC_ERR_INVALID_PARAMETER", "GC_ERR_IO",             "GC_ERR_TIMEOUT",           "GC_ERR_ABORT",
    "GC_ERR_INVALID_BUFFER",  "GC_ERR_NOT_AVAILABLE",    "GC_ERR_INVALID_ADDRESS",   "GC_ERR_BUFFER_TOO_SMALL",
    "GC_ERR_INVALID_INDEX",   "GC_ERR_PARSING_CHUNK_DATA", "GC_ERR_INVALID_VALUE",   "GC_ERR_RESOURCE_EXHAUSTED",
    "GC_ERR_OUT_OF_MEMORY",   "GC_ERR_BUSY",             "GC_ERR_AMBIGUOUS",
};

// The position is the INFO_DATATYPE value, so the null entry at 2 must stay for the later names to
// line up with their values.
const char* const kDataTypeNames[] = {
    "INFO_DATATYPE_UNKNOWN", "INFO_DATATYPE_STRING", nullptr,                  "INFO_DATATYPE_INT16",
    "INFO_DATATYPE_UINT16",  "INFO_DATATYPE_INT32",  "INFO_DATATYPE_UINT32",   "INFO_DATATYPE_INT64",
    "INFO_DATATYPE_UINT64",  "INFO_DATATYPE_FLOAT64", "INFO_DATATYPE_PTR",     "INFO_DATATYPE_BOOL8",
    "INFO_DATATYPE_SIZET",   "INFO_DATATYPE_BUFFER", "INFO_DATATYPE_PTRDIFF",
};

// Each of these tables is indexed by the enumeration value itself, from 0 with no gaps, so a name
// must sit at the position of its value.
const char* const kTLInfo[] = {
    "TL_INFO_ID",          "TL_INFO_VENDOR",          "TL_INFO_MODEL",           "TL_INFO_VERSION",
    "TL_INFO_TLTYPE",      "TL_INFO_NAME",            "TL_INFO_PATHNAME",        "TL_INFO_DISPLAYNAME",
    "TL_INFO_CHAR_ENCODING", "TL_INFO_GENTL_VER_MAJOR", "TL_INFO_GENTL_VER_MINOR",
};
const char* const kPortInfo[] = {
    "PORT_INFO_ID",          "PORT_INFO_VENDOR",        "PORT_INFO_MODEL",        "PORT_INFO_TLTYPE",
    "PORT_INFO_MODULE",      "PORT_INFO_LITTLE_ENDIAN", "PORT_INFO_BIG_ENDIAN",   "PORT_INFO_ACCESS_READ",
    "PORT_INFO_ACCESS_WRITE", "PORT_INFO_ACCESS_NA",    "PORT_INFO_ACCESS_NI",    "PORT_INFO_VERSION",
    "PORT_INFO_PORTNAME",
};
const char* const kEventType[] = {
    "EVENT_ERROR",         "EVENT_NEW_BUFFER",    "EVENT_FEATURE_INVALIDATE",
    "EVENT_FEATURE_CHANGE", "EVENT_REMOTE_DEVICE", "EVENT_MODULE",
};
const char* const kEventInfo[] = {
    "EVENT_EVENT_TYPE", "EVENT_NUM_IN_QUEUE", "EVENT_NUM_FIRED", "EVENT_SIZE_MAX", "EVENT_INFO_DATA_SIZE_MAX",
};
const char* const kEventDataInfo[] = {"EVENT_DATA_ID", "EVENT_DATA_VALUE", "EVENT_DATA_NUMID"};
const char* const kInterfaceInfo[] = {"INTERFACE_INFO_ID", "INTERFACE_INFO_DISPLAYNAME", "INTERFACE_INFO_TLTYPE"};
const char* const kDeviceInfo[] = {
    "DEVICE_INFO_ID",          "DEVICE_INFO_VENDOR",        "DEVICE_INFO_MODEL",
    "DEVICE_INFO_TLTYPE",      "DEVICE_INFO_DISPLAYNAME",   "DEVICE_INFO_ACCESS_STATUS",
    "DEVICE_INFO_USER_DEFINED_NAME", "DEVICE_INFO_SERIAL_NUMBER", "DEVICE_INFO_VERSION",
    "DEVICE_INFO_TIMESTAMP_FREQUENCY",
};
const char* const kDeviceAccess[] = {
    "DEVICE_ACCESS_UNKNOWN", "DEVICE_ACCESS_NONE", "DEVICE_ACCESS_READONLY", "DEVICE_ACCESS_CONTROL",
    "DEVICE_ACCESS_EXCLUSIVE",
};
const char* const kStreamInfo[] = {
    "STREAM_INFO_ID",           "STREAM_INFO_NUM_DELIVERED",     "STREAM_INFO_NUM_UNDERRUN",
    "STREAM_INFO_NUM_ANNOUNCED", "STREAM_INFO_NUM_QUEUED",       "STREAM_INFO_NUM_AWAIT_DELIVERY",
    "STREAM_INFO_NUM_STARTED",  "STREAM_INFO_PAYLOAD_SIZE",      "STREAM_INFO_IS_GRABBING",
    "STREAM_INFO_DEFINES_PAYLOADSIZE", "STREAM_INFO_TLTYPE",     "STREAM_INFO_NUM_CHUNKS_MAX",
    "STREAM_INFO_BUF_ANNOUNCE_MIN", "STREAM_INFO_BUF_ALIGNMENT", "STREAM_INFO_FLOW_TABLE",
    "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR",
};
const char* const kBufferInfo[] = {
    "BUFFER_INFO_BASE",          "BUFFER_INFO_SIZE",           "BUFFER_INFO_USER_PTR",
    "BUFFER_INFO_TIMESTAMP",     "BUFFER_INFO_NEW_DATA",       "BUFFER_INFO_IS_QUEUED",
    "BUFFER_INFO_IS_ACQUIRING",  "BUFFER_INFO_IS_INCOMPLETE",  "BUFFER_INFO_TLTYPE",
    "BUFFER_INFO_SIZE_FILLED",   "BUFFER_INFO_WIDTH",          "BUFFER_INFO_HEIGHT",
    "BUFFER_INFO_XOFFSET",       "BUFFER_INFO_YOFFSET",        "BUFFER_INFO_XPADDING",
    "BUFFER_INFO_YPADDING",      "BUFFER_INFO_FRAMEID",        "BUFFER_INFO_IMAGEPRESENT",
    "BUFFER_INFO_IMAGEOFFSET",   "BUFFER_INFO_PAYLOADTYPE",    "BUFFER_INFO_PIXELFORMAT",
    "BUFFER_INFO_PIXELFORMAT_NAMESPACE", "BUFFER_INFO_DELIVERED_IMAGEHEIGHT",
    "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE", "BUFFER_INFO_CHUNKLAYOUTID", "BUFFER_INFO_FILENAME",
    "BUFFER_INFO_PIXEL_ENDIANNESS", "BUFFER_INFO_DATA_SIZE",   "BUFFER_INFO_TIMESTAMP_NS",
    "BUFFER_INFO_DATA_LARGER_THAN_BUFFER", "BUFFER_INFO_CONTAINS_CHUNKDATA", "BUFFER_INFO_IS_COMPOSITE",
};
const char* const kUrlInfo[] = {
    "URL_INFO_URL",           "URL_INFO_SCHEMA_VER_MAJOR", "URL_INFO_SCHEMA_VER_MINOR", "URL_INFO_FILE_VER_MAJOR",
    "URL_INFO_FILE_VER_MINOR", "URL_INFO_FILE_VER_SUBMINOR", "URL_INFO_FILE_SHA1_HASH",
    "URL_INFO_FILE_REGISTER_ADDRESS", "URL_INFO_FILE_SIZE", "URL_INFO_SCHEME", "URL_INFO_FILENAME",
};
const char* const kBufferPartInfo[] = {
    "BUFFER_PART_INFO_BASE",       "BUFFER_PART_INFO_DATA_SIZE",  "BUFFER_PART_INFO_DATA_TYPE",
    "BUFFER_PART_INFO_DATA_FORMAT", "BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE", "BUFFER_PART_INFO_WIDTH",
    "BUFFER_PART_INFO_HEIGHT",     "BUFFER_PART_INFO_XOFFSET",    "BUFFER_PART_INFO_YOFFSET",
    "BUFFER_PART_INFO_XPADDING",   "BUFFER_PART_INFO_SOURCE_ID",  "BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT",
    "BUFFER_PART_INFO_REGION_ID",  "BUFFER_PART_INFO_DATA_PURPOSE_ID",
};
const char* const kFlowInfo[] = {"FLOW_INFO_SIZE"};
const char* const kSegmentInfo[] = {
    "SEGMENT_INFO_BASE", "SEGMENT_INFO_SIZE", "SEGMENT_INFO_IS_INCOMPLETE", "SEGMENT_INFO_SIZE_FILLED",
    "SEGMENT_INFO_DATA_SIZE",
};
const char* const kQueueOperation[] = {
    "ACQ_QUEUE_INPUT_TO_OUTPUT", "ACQ_QUEUE_OUTPUT_DISCARD", "ACQ_QUEUE_ALL_TO_INPUT",
    "ACQ_QUEUE_UNQUEUED_TO_INPUT", "ACQ_QUEUE_ALL_DISCARD",
};
const char* const kStartFlags[] = {"ACQ_START_FLAGS_DEFAULT"};
const char* const kStopFlags[] = {"ACQ_STOP_FLAGS_DEFAULT", "ACQ_STOP_FLAGS_KILL"};

void AppendHex(std::string& out, uint64_t value) {
  // The 16 slots hold every nibble of a 64-bit value; digits are produced lowest first and then
  // appended in reverse.
  char digits[16];
  size_t n = 0;
  // The do-while makes zero still yield one digit: 0 gives "0x0", and 26 gives "0x1a".
  do {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  out += "0x";
  while (n > 0) out += digits[--n];
}

void AppendDump(std::string& out, const void* buffer, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  out += "{ ";
  // Length 10 shows the first 8 bytes and then "... ", as "{ 00 01 02 03 04 05 06 07 ... }";
  // length 0 gives "{ }".
  const size_t shown = std::min(length, kDumpLimit);
  for (size_t i = 0; i < shown; ++i) {
    out += "0123456789abcdef"[bytes[i] >> 4];
    out += "0123456789abcdef"[bytes[i] & 0xf];
    out += ' ';
  }
  if (length > kDumpLimit) out += "... ";
  out += '}';
}

void AppendText(std::string& out, const char* text, size_t size) {
  const size_t shown = std::min(size, kTextLimit);
  // The text stops at the first NUL within the shown part. Whether "..." is added depends on
  // `size` alone.
  const void* zero = std::memchr(text, 0, shown);
  out.append(text, zero != nullptr ? static_cast<const char*>(zero) - text : shown);
  if (size > kTextLimit) out += "...";
}

template <class T>
T Read(const void* buffer) {
  T value;
  // memcpy is used instead of a pointer cast because the consumer's buffer need not be aligned for
  // T.
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

// A number of the given width and kind, or the marker when fewer bytes are
// there.
template <class T>
std::string Number(const void* buffer, size_t size) {
  if (size < sizeof(T)) return "{ insufficient buffer size }";
  // std::to_string promotes 8- and 16-bit types to int, so BOOL8 prints as 0 or 1 and not as a
  // character.
  return std::to_string(Read<T>(buffer));
}

}  // namespace

const char* GetErrorCodeName(GC_ERROR code) noexcept {
  if (code == GC_ERR_SUCCESS) return "GC_ERR_SUCCESS";
  // Negating in 64 bits avoids overflow for the lowest int32 value. For example, -1001 maps to
  // index 0 and -1023 to index 22, the last name.
  return Lookup(kErrorNames, -static_cast<int64_t>(code) - 1001);
}

const char* InfoDataTypeName(INFO_DATATYPE type) noexcept { return Lookup(kDataTypeNames, type); }

const char* EnumName(NameTable table, int32_t value) noexcept {
  switch (table) {
    case NameTable::TLInfo: return Lookup(kTLInfo, value);
    case NameTable::PortInfo: return Lookup(kPortInfo, value);
    case NameTable::EventType: return Lookup(kEventType, value);
    case NameTable::EventInfo: return Lookup(kEventInfo, value);
    case NameTable::EventDataInfo: return Lookup(kEventDataInfo, value);
    case NameTable::InterfaceInfo: return Lookup(kInterfaceInfo, value);
    case NameTable::DeviceInfo: return Lookup(kDeviceInfo, value);
    case NameTable::DeviceAccess: return Lookup(kDeviceAccess, value);
    case NameTable::StreamInfo: return Lookup(kStreamInfo, value);
    case NameTable::BufferInfo: return Lookup(kBufferInfo, value);
    case NameTable::UrlInfo: return Lookup(kUrlInfo, value);
    case NameTable::BufferPartInfo: return Lookup(kBufferPartInfo, value);
    case NameTable::FlowInfo: return Lookup(kFlowInfo, value);
    case NameTable::SegmentInfo: return Lookup(kSegmentInfo, value);
    case NameTable::QueueOperation: return Lookup(kQueueOperation, value);
    case NameTable::StartFlags: return Lookup(kStartFlags, value);
    case NameTable::StopFlags: return Lookup(kStopFlags, value);
  }
  // Reached only for a table value outside the enumeration's listed cases.
  return kUnknown;
}

std::string FormatPointer(const void* pointer) {
  if (pointer == nullptr) return "0";
  std::string out;
  AppendHex(out, reinterpret_cast<uintptr_t>(pointer));
  return out;
}

std::string FormatAddress(uint64_t address) {
  std::string out;
  AppendHex(out, address);
  return out;
}

std::string FormatPointee(const void* pointer, PointeeKind kind) {
  if (pointer == nullptr) return "{ null }";
  switch (kind) {
    // Each kind reads its own width from the pointer: size_t for Size, 4 bytes for Count, a
    // pointer for Handle and 1 byte for Flag.
    case PointeeKind::Size: return std::to_string(Read<size_t>(pointer));
    case PointeeKind::Count: return std::to_string(Read<uint32_t>(pointer));
    case PointeeKind::Handle: return FormatPointer(Read<const void*>(pointer));
    // Any nonzero byte prints "true".
    case PointeeKind::Flag: return Read<uint8_t>(pointer) != 0 ? "true" : "false";
  }
  return "{ null }";
}

std::string FormatInfoValue(const void* buffer, const INFO_DATATYPE* type, const size_t* size) {
  // The nulls are checked in this order, so a null buffer prints "{ null }" even when the type or
  // size is also missing.
  if (buffer == nullptr) return "{ null }";
  if (type == nullptr) return "{ unknown command datatype }";
  if (size == nullptr) return "{ unknown buffer size }";
  const size_t n = *size;
  switch (*type) {
    case INFO_DATATYPE_STRING: {
      std::string out;
      AppendText(out, static_cast<const char*>(buffer), n);
      return out;
    }
    case INFO_DATATYPE_INT16: return Number<int16_t>(buffer, n);
    case INFO_DATATYPE_UINT16: return Number<uint16_t>(buffer, n);
    case INFO_DATATYPE_INT32: return Number<int32_t>(buffer, n);
    case INFO_DATATYPE_UINT32: return Number<uint32_t>(buffer, n);
    case INFO_DATATYPE_INT64:
    // PTRDIFF and SIZET are read as 8-byte integers; a size below 8 prints the insufficient-size
    // marker.
    case INFO_DATATYPE_PTRDIFF: return Number<int64_t>(buffer, n);
    case INFO_DATATYPE_UINT64:
    case INFO_DATATYPE_SIZET: return Number<uint64_t>(buffer, n);
    case INFO_DATATYPE_FLOAT64: {
      if (n < sizeof(double)) return "{ insufficient buffer size }";
      std::ostringstream out;
      out.imbue(std::locale::classic());  // not the consumer's decimal point
      // operator<< uses the default precision of 6 significant digits, so 0.1234567 prints as
      // 0.123457.
      out << Read<double>(buffer);
      return out.str();
    }
    case INFO_DATATYPE_PTR:
      if (n < sizeof(void*)) return "{ insufficient buffer size }";
      return FormatPointer(Read<const void*>(buffer));
    case INFO_DATATYPE_BOOL8: return Number<uint8_t>(buffer, n);
    // UNKNOWN, BUFFER, the unnamed value 2 and any unlisted type fall back to a byte dump.
    default: {
      std::string out;
      AppendDump(out, buffer, n);
      return out;
    }
  }
}

std::string FormatInfoOutput(const INFO_DATATYPE* type, const void* buffer, const size_t* size,
                             const size_t* readLimit, const char* sizeText, const char* valueText) {
  std::string out = "*piType=";
  if (type == nullptr) {
    out += "{ null }";
  } else {
    out += std::to_string(*type);
    out += " [";
    out += InfoDataTypeName(*type);
    out += ']';
  }
  out += ", *pBuffer=";
  size_t readable = 0;
  // Only the value is read through the capped size; *piSize is still printed from the original
  // pointer.
  const size_t* sizeForValue = size;
  if (size != nullptr && readLimit != nullptr) {
    // With *size 20 and *readLimit 8, at most 8 bytes of the value are read, yet "*piSize=20" is
    // printed.
    readable = std::min(*size, *readLimit);
    sizeForValue = &readable;
  }
  // A given text replaces the value, so the buffer is not read at all.
  out += valueText != nullptr ? std::string(valueText) : FormatInfoValue(buffer, type, sizeForValue);
  out += ", *piSize=";
  out += sizeText != nullptr ? std::string(sizeText) : FormatPointee(size, PointeeKind::Size);
  return out;
}

std::string FormatPortData(const void* buffer, const size_t* size) {
  // Passing the BUFFER type makes the first part a plain dump of up to 8 bytes.
  const INFO_DATATYPE dump = INFO_DATATYPE_BUFFER;
  std::string out = FormatInfoValue(buffer, &dump, size);
  if (buffer == nullptr || size == nullptr) return out;
  auto readings = [&](auto unsignedValue, auto signedValue) {
    out += " [";
    out += std::to_string(unsignedValue);
    out += "U, ";
    out += std::to_string(signedValue);
    out += "S]";
  };
  // Only the three integer widths get readings, taken in host byte order: the bytes ff ff give "{
  // ff ff } [65535U, -1S]".
  switch (*size) {
    case 2: readings(Read<uint16_t>(buffer), Read<int16_t>(buffer)); break;
    case 4: readings(Read<uint32_t>(buffer), Read<int32_t>(buffer)); break;
    case 8: readings(Read<uint64_t>(buffer), Read<int64_t>(buffer)); break;
    default: break;
  }
  return out;
}

std::string FormatTextArgument(const char* text) {
  if (text == nullptr) return "{ null }";
  std::string out;
  // One character past the limit tells whether "..." follows.
  AppendText(out, text, strnlen(text, kTextLimit + 1));
  return out;
}

std::string FormatDump(const void* buffer, size_t length) {
  // Here the length is passed by value, so only the buffer can be null.
  if (buffer == nullptr) return "{ null }";
  std::string out;
  AppendDump(out, buffer, length);
  return out;
}

}  // namespace GenTLCore
