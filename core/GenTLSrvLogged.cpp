/*
 * Wraps every transport-layer operation of a GenTLSrvDirect with a call line and a result line in
 * the "TLCall" log category. Each generated override first checks LogEnabled(LogLevelInfo). If it
 * is false, the override calls the direct service straight away. Otherwise its Log method copies
 * the caller's input size with SizeIn and hands three lambdas to Logged, which writes the call
 * line from the arguments, runs the forward, then writes the result line. On that line Fields uses
 * the success of the call to decide which outputs may be read and which show a placeholder. The
 * direct service's result is returned unchanged either way.
 */
#include "core/GenTLSrvLogged.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/Bootstrap.h"
#include "core/GenTLSrvDirect.h"
#include "core/LoggedValueFormat.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

// Allocates the logging wrapper with new and keeps no pointer to it, so the returned object
// belongs to the caller; the wrapper's operations reach the real work through direct_.
GenTLSrv* CreateLoggedService(GenTLSrvDirect& direct) { return new GenTLSrvLogged(direct); }

namespace {

// Category handed to every TLLogMessage built in this file, for call lines and result lines alike.
constexpr const char* kCategory = "TLCall";
// What a result line shows for an output that the call did not write.
constexpr const char* kNotWritten = "{ not written }";

// The labelled values of one line. A call line separates its fields with
// ", "; a result line puts ", " before each output, after the error name.
class Fields {
public:
  // `succeeded`: the line is a result line of a call that answered success
  // (outputs that a failed call may have left unwritten are shown only then).
  explicit Fields(bool separatorFirst, bool succeeded = false)
      : separate_(separatorFirst), succeeded_(succeeded) {}

  // Fixed at construction and always false on a call line; result lambdas test it to choose
  // between reading a caller's buffer and writing a placeholder such as kNotWritten or "{ not read
  // }".
  bool Succeeded() const { return succeeded_; }

  // Only the joined fields: WriteCallLine wraps this text in parentheses, and WriteResultLine
  // appends it directly after the bracketed error name, which is why result lines put ", " before
  // their first field.
  const std::string& Text() const { return text_; }

  // Every other helper funnels into this one, writing label=value after whatever separator
  // Separate decides on; returning *this lets the lambdas chain fields. For example, Add("iIndex",
  // "2") then Add("iSize", "16") on a call-line Fields gives "iIndex=2, iSize=16".
  Fields& Add(const char* label, std::string_view value) {
    Separate();
    text_ += label;
    text_ += '=';
    text_ += value;
    return *this;
  }
  // A value that carries its own labels.
  Fields& Labelled(std::string_view fields) {
    // No label and no '=' are written here, only the separator, since the text passed in (the
    // result of FormatInfoOutput) already carries its own labels.
    Separate();
    text_ += fields;
    return *this;
  }

  // Shows the pointer value alone and reads nothing behind it, which is why call lines use it for
  // output pointers whose targets the call has not written yet.
  Fields& Pointer(const char* label, const void* pointer) { return Add(label, FormatPointer(pointer)); }
  // A size pointer of the buffer-and-size pattern before the call. The size
  // is input only when there is a buffer: with a null buffer (a size query)
  // *size may hold anything, so it is not read.
  Fields& PointerWithSize(const char* label, const size_t* size, const void* buffer) {
    // Size query with a size pointer: FormatPointee is not called and the field shows the address
    // followed by "[no buffer]". Every other case, including a null size pointer, shows the
    // address and FormatPointee's rendering in brackets.
    if (size != nullptr && buffer == nullptr) return Add(label, FormatPointer(size) + " [no buffer]");
    return Add(label, FormatPointer(size) + " [" + FormatPointee(size, PointeeKind::Size) + "]");
  }
  // A count of records before the call: input only when there are records.
  Fields& CountIn(const char* label, const size_t* count, const void* records) {
    // Same rule as PointerWithSize, for record arrays and without the address: a count pointer
    // with a null record pointer gives "{ no records }" and the count is not read.
    if (count != nullptr && records == nullptr) return Add(label, "{ no records }");
    return Add(label, FormatPointee(count, PointeeKind::Size));
  }
  // The size (or count) of the buffer-and-size pattern after the call: read
  // when it was input (a buffer was given) or the call answered success
  // (it wrote it); a failed size query may have left it as it was.
  Fields& SizeAfter(const char* label, const size_t* size, const void* buffer) {
    // Placeholder only for a failed size query (size pointer given, buffer null, failure). Trace:
    // buffer given and failure, so the size was input and is read; buffer null and success, so the
    // call wrote it and it is read.
    if (size != nullptr && buffer == nullptr && !succeeded_) return Add(label, kNotWritten);
    return Add(label, FormatPointee(size, PointeeKind::Size));
  }
  // Index and Count print the number in decimal; Address hands it to FormatAddress. The three
  // differ only in the text they produce.
  Fields& Index(const char* label, uint32_t value) { return Add(label, std::to_string(value)); }
  Fields& Count(const char* label, uint64_t value) { return Add(label, std::to_string(value)); }
  Fields& Address(const char* label, uint64_t address) { return Add(label, FormatAddress(address)); }
  // The raw number comes first and its name from `table` follows in brackets, as in "iInfoCmd=2
  // [<name>]", so a value that the table does not know still shows its number.
  Fields& Command(const char* label, int32_t value, NameTable table) {
    return Add(label, std::to_string(value) + " [" + EnumName(table, value) + "]");
  }
  // Reads through `pointer` as `kind` whatever the call returned; used after the call for single
  // outputs such as handles, counts and flags.
  Fields& Behind(const char* label, const void* pointer, PointeeKind kind) {
    return Add(label, FormatPointee(pointer, kind));
  }
  // A null pointer gives "{ null }". Otherwise the code is read even after a failed call and shown
  // as its number followed by its name.
  Fields& ErrorCodeBehind(const char* label, const GC_ERROR* code) {
    if (code == nullptr) return Add(label, "{ null }");
    return Add(label, std::to_string(*code) + " [" + GetErrorCodeName(*code) + "]");
  }
  // For caller-supplied input strings on the call line, such as interface, device or stream IDs;
  // the rendering is FormatTextArgument's.
  Fields& Text(const char* label, const char* text) { return Add(label, FormatTextArgument(text)); }
  // Output buffers of a result line are read only after the call answered
  // success (and then within the size it reported, never beyond what was
  // declared): a refused call wrote nothing there, and a caller that lied
  // about its buffer's size had the call refused.
  Fields& SizedText(const char* label, const char* text, const size_t* size) {
    // A null text pointer skips this test and reaches FormatInfoValue whatever the result. A
    // non-null one is never read after failure. On success the text is rendered as an
    // INFO_DATATYPE_STRING value with the size that SizeIn::Bound gave.
    if (text != nullptr && !succeeded_) return Add(label, kNotWritten);
    const INFO_DATATYPE string = INFO_DATATYPE_STRING;
    return Add(label, FormatInfoValue(text, &string, size));
  }
  // Same success rule as SizedText, but the bytes are rendered as an INFO_DATATYPE_BUFFER value
  // with the bounded size.
  Fields& SizedDump(const char* label, const void* buffer, const size_t* size) {
    if (buffer != nullptr && !succeeded_) return Add(label, kNotWritten);
    const INFO_DATATYPE dump = INFO_DATATYPE_BUFFER;
    return Add(label, FormatInfoValue(buffer, &dump, size));
  }
  // Port data follow the same success rule and go to FormatPortData with the bounded size.
  Fields& PortData(const char* label, const void* buffer, const size_t* size) {
    if (buffer != nullptr && !succeeded_) return Add(label, kNotWritten);
    return Add(label, FormatPortData(buffer, size));
  }
  // Dumps exactly `length` bytes from `buffer`. The callers in this file pass lengths from Bytes
  // over counts the call has accepted.
  Fields& Dump(const char* label, const void* buffer, size_t length) { return Add(label, FormatDump(buffer, length)); }
  // `count` records of `recordSize` bytes behind `records`.
  Fields& Records(const char* label, const void* records, const size_t* count, size_t recordSize) {
    // With no array or no count there is nothing to size a dump by, so both go to FormatInfoValue
    // as a buffer value.
    if (records == nullptr || count == nullptr) {
      const INFO_DATATYPE dump = INFO_DATATYPE_BUFFER;
      return Add(label, FormatInfoValue(records, &dump, count));
    }
    // Length is *count records of recordSize bytes, saturating. In every use in this file *count
    // is the bounded count from SizeIn, never the raw value the call left.
    return Dump(label, records, Bytes(*count, recordSize));
  }
  // Records written by the call: only after success.
  Fields& WrittenRecords(const char* label, const void* records, const size_t* count, size_t recordSize) {
    // A non-null array after failure gets the placeholder; a null array still goes through
    // Records.
    if (records != nullptr && !succeeded_) return Add(label, kNotWritten);
    return Records(label, records, count, recordSize);
  }
  // Decides what is readable and leaves the rendering to FormatInfoOutput. The size is unreadable
  // only for a failed size query; the value is unreadable only when a buffer was given and the
  // call failed. Unreadable parts go in as null, with kNotWritten as their text. Trace: buffer
  // null, size given, failure gives an unreadable size and a readable value.
  Fields& InfoOutput(const INFO_DATATYPE* type, const void* buffer, const size_t* size, const size_t* readLimit) {
    const bool sizeReadable = size == nullptr || buffer != nullptr || succeeded_;
    const bool valueReadable = buffer == nullptr || succeeded_;
    return Labelled(FormatInfoOutput(type, buffer, sizeReadable ? size : nullptr, readLimit,
                                     sizeReadable ? nullptr : kNotWritten, valueReadable ? nullptr : kNotWritten));
  }

  // A byte count that saturates instead of wrapping: the dump only needs to
  // know whether it exceeds its first bytes.
  static size_t Bytes(size_t count, size_t recordSize) {
    // The overflow test uses division. With a 64-bit size_t and recordSize 8, max / 8 is 2^61 - 1,
    // so a count of 2^61 returns max instead of wrapping. A recordSize of 0 skips the test and
    // gives 0.
    if (recordSize != 0 && count > std::numeric_limits<size_t>::max() / recordSize) {
      return std::numeric_limits<size_t>::max();
    }
    // The product cannot overflow here, because count is at most max / recordSize.
    return count * recordSize;
  }

private:
  // On a call-line Fields the first field gets no separator and sets the flag for the rest. A
  // result-line Fields starts with the flag already set, so every field gets one.
  void Separate() {
    if (separate_) text_ += ", ";
    separate_ = true;
  }

  // The line's fields as built so far, returned by Text.
  std::string text_;
  // Whether the next field is preceded by ", ".
  bool separate_;
  // Whether the reported call answered GC_ERR_SUCCESS; always false on call lines.
  bool succeeded_;
};

// The size or count that the consumer gave before the call, for a buffer
// (or record array) `buffer`. After the call the buffer is read with the size
// the call left, but never with more than this, whatever the wrapped code
// wrote back. The size is input only when there is a buffer: for a null
// buffer (a size query) nothing is read and the bound is zero.
class SizeIn {
public:
  // *size is read only when both pointers are non-null, and the value is copied. Each Log method
  // builds this before Logged runs the forward, so given_ is the caller's size from before the
  // call could overwrite it.
  SizeIn(const size_t* size, const void* buffer)
      : input_(size != nullptr && buffer != nullptr), given_(input_ ? *size : 0) {}
  // Address of the pre-call size, 0 for a size query. The info wrappers pass it as the read limit
  // to FormatInfoOutput instead of a bound computed after the call.
  const size_t* Given() { return &given_; }
  // Recomputed on each call from the current *after and stored in bounded_; the returned address
  // lives as long as this SizeIn. Examples: given 64 and left 100 gives 64; given 64 and left 10
  // gives 10; a null buffer gives 0 whatever was left; a null after gives null.
  const size_t* Bound(const size_t* after) {
    if (after == nullptr) return nullptr;
    bounded_ = input_ ? std::min(*after, given_) : 0;
    return &bounded_;
  }

private:
  // Whether a size was input at all: both size pointer and buffer were non-null.
  bool input_;
  // Caller's size copied before the call, 0 when it was not input.
  size_t given_;
  // Storage behind the pointer that Bound returns; overwritten by each Bound call.
  size_t bounded_ = 0;
};

// The lines are built out of line so that the forwarding path stays small.
template <class Arguments>
[[gnu::cold, gnu::noinline]] void WriteCallLine(const char* function, Arguments&& arguments) noexcept {
  // Everything that may throw sits inside the try, so no exception escapes this noexcept function;
  // a failure only costs the call line.
  try {
    Fields fields(false);
    // The arguments lambda fills a call-line Fields: separator off, success flag false.
    arguments(fields);
    TLLogMessage line(kCategory, LogLevelInfo);
    line << "Called " << function << " (" << fields.Text() << ')' << std::endl;
  } catch (...) {
    // A line that cannot be built is lost; the call is made all the same.
  }
}

// The outputs lambda runs only after the forward has returned, so it sees what the call wrote.
template <class Outputs>
[[gnu::cold, gnu::noinline]] void WriteResultLine(GC_ERROR result, Outputs&& outputs) noexcept {
  // WriteCallLine has no such check. This one drops the result line if Info is not enabled when
  // the call returns.
  if (!LogEnabled(LogLevelInfo)) return;
  try {
    // The success flag set here decides, inside Fields, which outputs are read and which get
    // placeholders.
    Fields fields(true, result == GC_ERR_SUCCESS);
    outputs(fields);
    TLLogMessage line(kCategory, LogLevelInfo);
    // The line reads "...returned <code> [<name>]" followed by the fields, each already preceded
    // by ", ".
    line << "...returned " << result << " [" << GetErrorCodeName(result) << ']' << fields.Text() << std::endl;
  } catch (...) {
  }
}

// Joins one operation's three lambdas. The forward runs exactly once and its result is returned as
// is, whatever the two line writers did.
template <class Forward, class Arguments, class Outputs>
GC_ERROR Logged(const char* function, Forward&& forward, Arguments&& arguments, Outputs&& outputs) {
  // The call line comes first, while the output pointers still hold what the caller put there; it
  // shows addresses and inputs only.
  WriteCallLine(function, arguments);
  const GC_ERROR result = forward();
  WriteResultLine(result, outputs);
  return result;
}

// Used where an operation has no arguments or no outputs to show: the call line becomes "Called
// GCInitLib ()" and the result line carries only the code and its name.
const auto kNoFields = [](Fields&) {};

}  // namespace

// Each operation: below level Info a plain forward, which stays free of the
// logging path's stack frame; otherwise the call line, the forward and the
// result line, built out of line.
#define QTL_FORWARD_OR_LOG(name, params, args)                \
  GC_ERROR GenTLSrvLogged::name params {                      \
    if (!LogEnabled(LogLevelInfo)) return direct_->name args; \
    return Log##name args;                                    \
  }
// Expands once per entry of QTL_GENTL_FUNCTIONS and defines each override. Because the level is
// checked on every call, turning Info on or off takes effect at the next call.
QTL_GENTL_FUNCTIONS(QTL_FORWARD_OR_LOG)
#undef QTL_FORWARD_OR_LOG

#define QTL_FORWARDER(name, args) auto forward = [&] { return direct_->name args; }

GC_ERROR GenTLSrvLogged::LogGCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  // QTL_FORWARDER declares `forward`, a lambda that captures the arguments by reference and calls
  // the same operation on direct_.
  QTL_FORWARDER(GCGetInfo, (iInfoCmd, piType, pBuffer, piSize));
  // Built before Logged so that *piSize is copied before the forward can change it.
  SizeIn in(piSize, pBuffer);
  return Logged(
      "GCGetInfo", forward,
      [&](Fields& f) {
        // Fields follow the parameter order; piSize shows its value only when a buffer was given.
        f.Command("iInfoCmd", iInfoCmd, NameTable::TLInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// The error code behind piErrorCode is shown even after failure. The message text is shown only
// after success and within the bound, and no size field follows it.
GC_ERROR GenTLSrvLogged::LogGCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
  QTL_FORWARDER(GCGetLastError, (piErrorCode, sErrText, piSize));
  SizeIn in(piSize, sErrText);
  return Logged(
      "GCGetLastError", forward,
      [&](Fields& f) {
        f.Pointer("piErrorCode", piErrorCode).Pointer("sErrText", sErrText).PointerWithSize("piSize", piSize, sErrText);
      },
      [&](Fields& f) {
        // The text read is limited to the smaller of the size the call left and the size the
        // caller gave.
        f.ErrorCodeBehind("*piErrorCode", piErrorCode).SizedText("*sErrText", sErrText, in.Bound(piSize));
      });
}

// No arguments and no outputs, so both field lambdas are kNoFields.
GC_ERROR GenTLSrvLogged::LogGCInitLib() {
  QTL_FORWARDER(GCInitLib, ());
  return Logged("GCInitLib", forward, kNoFields, kNoFields);
}

// Same shape as GCInitLib: only the name and the result are logged.
GC_ERROR GenTLSrvLogged::LogGCCloseLib() {
  QTL_FORWARDER(GCCloseLib, ());
  return Logged("GCCloseLib", forward, kNoFields, kNoFields);
}

// After success the read data go to FormatPortData, capped at min(declared, returned); the size
// after the call follows the SizeAfter rule.
GC_ERROR GenTLSrvLogged::LogGCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(GCReadPort, (hPort, iAddress, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "GCReadPort", forward,
      [&](Fields& f) {
        f.Pointer("hPort", hPort)
            .Address("iAddress", iAddress)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) {
        // Data first, then the size the call left; a failed size query shows kNotWritten for both.
        f.PortData("*pBuffer", pBuffer, in.Bound(piSize)).SizeAfter("*piSize", piSize, pBuffer);
      });
}

// Call line as for GCReadPort; the written bytes appear only on the result line.
GC_ERROR GenTLSrvLogged::LogGCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(GCWritePort, (hPort, iAddress, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  // The data are caller input: they are read only after the call accepted
  // them, and only within the size it wrote (never more than declared). A
  // refused write may have declared more bytes than the buffer holds.
  return Logged(
      "GCWritePort", forward,
      [&](Fields& f) {
        f.Pointer("hPort", hPort)
            .Address("iAddress", iAddress)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) {
        // Chooses between formatting the bounded data and kNotWritten; the size field below
        // follows the SizeAfter rule either way.
        if (f.Succeeded()) {
          f.Add("*pBuffer", FormatPortData(pBuffer, in.Bound(piSize)));
        } else {
          f.Add("*pBuffer", kNotWritten);
        }
        f.SizeAfter("*piSize", piSize, pBuffer);
      });
}

// Only the URL text is shown after the call, bounded through SizeIn; the size the call left has no
// field of its own.
GC_ERROR GenTLSrvLogged::LogGCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
  QTL_FORWARDER(GCGetPortURL, (hPort, sURL, piSize));
  SizeIn in(piSize, sURL);
  return Logged(
      "GCGetPortURL", forward,
      [&](Fields& f) { f.Pointer("hPort", hPort).Pointer("sURL", sURL).PointerWithSize("piSize", piSize, sURL); },
      [&](Fields& f) { f.SizedText("*sURL", sURL, in.Bound(piSize)); });
}

// Port info query; the result goes through InfoOutput with the pre-call size as the read limit.
GC_ERROR GenTLSrvLogged::LogGCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(GCGetPortInfo, (hPort, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "GCGetPortInfo", forward,
      [&](Fields& f) {
        f.Pointer("hPort", hPort)
            .Command("iInfoCmd", iInfoCmd, NameTable::PortInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// The new event handle is read from *phEvent after the call as PointeeKind::Handle, whatever the
// result.
GC_ERROR GenTLSrvLogged::LogGCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
  QTL_FORWARDER(GCRegisterEvent, (hEventSrc, iEventID, phEvent));
  return Logged(
      "GCRegisterEvent", forward,
      [&](Fields& f) {
        f.Pointer("hEventSrc", hEventSrc)
            .Command("iEventID", iEventID, NameTable::EventType)
            .Pointer("phEvent", phEvent);
      },
      [&](Fields& f) { f.Behind("*phEvent", phEvent, PointeeKind::Handle); });
}

// Inputs only, so the result line holds just the code and its name.
GC_ERROR GenTLSrvLogged::LogGCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  QTL_FORWARDER(GCUnregisterEvent, (hEventSrc, iEventID));
  return Logged(
      "GCUnregisterEvent", forward,
      [&](Fields& f) { f.Pointer("hEventSrc", hEventSrc).Command("iEventID", iEventID, NameTable::EventType); },
      kNoFields);
}

// iTimeout is printed as a plain decimal count.
GC_ERROR GenTLSrvLogged::LogEventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
  QTL_FORWARDER(EventGetData, (hEvent, pBuffer, piSize, iTimeout));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "EventGetData", forward,
      [&](Fields& f) {
        f.Pointer("hEvent", hEvent)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer)
            .Count("iTimeout", iTimeout);
      },
      [&](Fields& f) {
        // Event data go out as a buffer dump only after success and within the bound; then the
        // size the call left.
        f.SizedDump("*pBuffer", pBuffer, in.Bound(piSize)).SizeAfter("*piSize", piSize, pBuffer);
      });
}

// Two buffers: pInBuffer is input with a by-value size and is shown only on the result line;
// pOutBuffer follows the info-output rules.
GC_ERROR GenTLSrvLogged::LogEventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                          EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                          size_t* piOutSize) {
  QTL_FORWARDER(EventGetDataInfo, (hEvent, pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize));
  SizeIn in(piOutSize, pOutBuffer);
  return Logged(
      "EventGetDataInfo", forward,
      [&](Fields& f) {
        f.Pointer("hEvent", hEvent)
            .Pointer("pInBuffer", pInBuffer)
            .Count("iInSize", iInSize)
            .Command("iInfoCmd", iInfoCmd, NameTable::EventDataInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pOutBuffer)
            .PointerWithSize("piSize", piOutSize, pOutBuffer);
      },
      [&](Fields& f) {
        // The input is read only after the call accepted it with its size.
        f.Add("*pInBuffer", f.Succeeded() ? FormatDump(pInBuffer, iInSize) : std::string("{ not read }"))
            .InfoOutput(piType, pOutBuffer, piOutSize, in.Given());
      });
}

// Event info query, logged like the other info queries with the EventInfo name table.
GC_ERROR GenTLSrvLogged::LogEventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(EventGetInfo, (hEvent, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "EventGetInfo", forward,
      [&](Fields& f) {
        f.Pointer("hEvent", hEvent)
            .Command("iInfoCmd", iInfoCmd, NameTable::EventInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// Handle only, on the call line.
GC_ERROR GenTLSrvLogged::LogEventFlush(EVENT_HANDLE hEvent) {
  QTL_FORWARDER(EventFlush, (hEvent));
  return Logged(
      "EventFlush", forward, [&](Fields& f) { f.Pointer("hEvent", hEvent); }, kNoFields);
}

// Handle only, like EventFlush.
GC_ERROR GenTLSrvLogged::LogEventKill(EVENT_HANDLE hEvent) {
  QTL_FORWARDER(EventKill, (hEvent));
  return Logged(
      "EventKill", forward, [&](Fields& f) { f.Pointer("hEvent", hEvent); }, kNoFields);
}

// The opened transport-layer handle is read after the call.
GC_ERROR GenTLSrvLogged::LogTLOpen(TL_HANDLE* phTL) {
  QTL_FORWARDER(TLOpen, (phTL));
  return Logged(
      "TLOpen", forward, [&](Fields& f) { f.Pointer("phTL", phTL); },
      [&](Fields& f) { f.Behind("*phTL", phTL, PointeeKind::Handle); });
}

// Handle only; nothing is read after the call.
GC_ERROR GenTLSrvLogged::LogTLClose(TL_HANDLE hTL) {
  QTL_FORWARDER(TLClose, (hTL));
  return Logged(
      "TLClose", forward, [&](Fields& f) { f.Pointer("hTL", hTL); }, kNoFields);
}

// Transport-layer info query, named from the TLInfo table.
GC_ERROR GenTLSrvLogged::LogTLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize) {
  QTL_FORWARDER(TLGetInfo, (hTL, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "TLGetInfo", forward,
      [&](Fields& f) {
        f.Pointer("hTL", hTL)
            .Command("iInfoCmd", iInfoCmd, NameTable::TLInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// Count read from *piNumIfaces after the call as PointeeKind::Count.
GC_ERROR GenTLSrvLogged::LogTLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
  QTL_FORWARDER(TLGetNumInterfaces, (hTL, piNumIfaces));
  return Logged(
      "TLGetNumInterfaces", forward,
      [&](Fields& f) { f.Pointer("hTL", hTL).Pointer("piNumIfaces", piNumIfaces); },
      [&](Fields& f) { f.Behind("*piNumIfaces", piNumIfaces, PointeeKind::Count); });
}

// The interface ID at iIndex is shown as bounded text after success, followed by the size the call
// left.
GC_ERROR GenTLSrvLogged::LogTLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sInterfaceID, size_t* piSize) {
  QTL_FORWARDER(TLGetInterfaceID, (hTL, iIndex, sInterfaceID, piSize));
  SizeIn in(piSize, sInterfaceID);
  return Logged(
      "TLGetInterfaceID", forward,
      [&](Fields& f) {
        f.Pointer("hTL", hTL)
            .Index("iIndex", iIndex)
            .Pointer("sInterfaceID", sInterfaceID)
            .PointerWithSize("piSize", piSize, sInterfaceID);
      },
      [&](Fields& f) {
        f.SizedText("*sInterfaceID", sInterfaceID, in.Bound(piSize)).SizeAfter("*piSize", piSize, sInterfaceID);
      });
}

// Interface info query through a transport-layer handle; named from the InterfaceInfo table.
GC_ERROR GenTLSrvLogged::LogTLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(TLGetInterfaceInfo, (hTL, sIfaceID, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "TLGetInterfaceInfo", forward,
      [&](Fields& f) {
        f.Pointer("hTL", hTL)
            .Command("iInfoCmd", iInfoCmd, NameTable::InterfaceInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// The interface ID string is read on the call line through Text; the opened handle comes on the
// result line.
GC_ERROR GenTLSrvLogged::LogTLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) {
  QTL_FORWARDER(TLOpenInterface, (hTL, sIfaceID, phIface));
  return Logged(
      "TLOpenInterface", forward,
      [&](Fields& f) { f.Pointer("hTL", hTL).Text("*sIfaceID", sIfaceID).Pointer("phIface", phIface); },
      [&](Fields& f) { f.Behind("*phIface", phIface, PointeeKind::Handle); });
}

// The changed flag is read after the call as PointeeKind::Flag.
GC_ERROR GenTLSrvLogged::LogTLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout) {
  QTL_FORWARDER(TLUpdateInterfaceList, (hTL, pbChanged, iTimeout));
  return Logged(
      "TLUpdateInterfaceList", forward,
      [&](Fields& f) { f.Pointer("hTL", hTL).Pointer("pbChanged", pbChanged).Count("iTimeout", iTimeout); },
      [&](Fields& f) { f.Behind("pbChanged", pbChanged, PointeeKind::Flag); });
}

// Handle only.
GC_ERROR GenTLSrvLogged::LogIFClose(IF_HANDLE hIface) {
  QTL_FORWARDER(IFClose, (hIface));
  return Logged(
      "IFClose", forward, [&](Fields& f) { f.Pointer("hIface", hIface); }, kNoFields);
}

// Interface info query on an interface handle, with the same table as TLGetInterfaceInfo.
GC_ERROR GenTLSrvLogged::LogIFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(IFGetInfo, (hIface, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "IFGetInfo", forward,
      [&](Fields& f) {
        f.Pointer("hIface", hIface)
            .Command("iInfoCmd", iInfoCmd, NameTable::InterfaceInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// Device count read after the call.
GC_ERROR GenTLSrvLogged::LogIFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
  QTL_FORWARDER(IFGetNumDevices, (hIface, piNumDevices));
  return Logged(
      "IFGetNumDevices", forward,
      [&](Fields& f) { f.Pointer("hIface", hIface).Pointer("piNumDevices", piNumDevices); },
      [&](Fields& f) { f.Behind("*piNumDevices", piNumDevices, PointeeKind::Count); });
}

// Device ID text bounded by SizeIn, then the size the call left.
GC_ERROR GenTLSrvLogged::LogIFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
  QTL_FORWARDER(IFGetDeviceID, (hIface, iIndex, sIDeviceID, piSize));
  SizeIn in(piSize, sIDeviceID);
  return Logged(
      "IFGetDeviceID", forward,
      [&](Fields& f) {
        f.Pointer("hIface", hIface)
            .Index("iIndex", iIndex)
            .Pointer("sIDeviceID", sIDeviceID)
            .PointerWithSize("piSize", piSize, sIDeviceID);
      },
      [&](Fields& f) {
        f.SizedText("*sIDeviceID", sIDeviceID, in.Bound(piSize)).SizeAfter("*piSize", piSize, sIDeviceID);
      });
}

// Same shape as TLUpdateInterfaceList, on an interface handle.
GC_ERROR GenTLSrvLogged::LogIFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) {
  QTL_FORWARDER(IFUpdateDeviceList, (hIface, pbChanged, iTimeout));
  return Logged(
      "IFUpdateDeviceList", forward,
      [&](Fields& f) { f.Pointer("hIface", hIface).Pointer("pbChanged", pbChanged).Count("iTimeout", iTimeout); },
      [&](Fields& f) { f.Behind("pbChanged", pbChanged, PointeeKind::Flag); });
}

// Device info query through an interface handle, named from the DeviceInfo table.
GC_ERROR GenTLSrvLogged::LogIFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(IFGetDeviceInfo, (hIface, sDeviceID, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "IFGetDeviceInfo", forward,
      [&](Fields& f) {
        f.Pointer("hIface", hIface)
            .Command("iInfoCmd", iInfoCmd, NameTable::DeviceInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// The device ID is read as text, and iOpenFlag is named from the DeviceAccess table.
GC_ERROR GenTLSrvLogged::LogIFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                      DEV_HANDLE* phDevice) {
  QTL_FORWARDER(IFOpenDevice, (hIface, sDeviceID, iOpenFlag, phDevice));
  return Logged(
      "IFOpenDevice", forward,
      [&](Fields& f) {
        f.Pointer("hIface", hIface)
            .Text("*sDeviceID", sDeviceID)
            .Command("iOpenFlag", iOpenFlag, NameTable::DeviceAccess)
            .Pointer("phDevice", phDevice);
      },
      [&](Fields& f) { f.Behind("*phDevice", phDevice, PointeeKind::Handle); });
}

// The remote port handle is read after the call.
GC_ERROR GenTLSrvLogged::LogDevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
  QTL_FORWARDER(DevGetPort, (hDevice, phRemoteDevice));
  return Logged(
      "DevGetPort", forward,
      [&](Fields& f) { f.Pointer("hDevice", hDevice).Pointer("phRemoteDevice", phRemoteDevice); },
      [&](Fields& f) { f.Behind("*phRemoteDevice", phRemoteDevice, PointeeKind::Handle); });
}

// Stream count read after the call.
GC_ERROR GenTLSrvLogged::LogDevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
  QTL_FORWARDER(DevGetNumDataStreams, (hDevice, piNumDataStreams));
  return Logged(
      "DevGetNumDataStreams", forward,
      [&](Fields& f) { f.Pointer("hDevice", hDevice).Pointer("piNumDataStreams", piNumDataStreams); },
      [&](Fields& f) { f.Behind("*piNumDataStreams", piNumDataStreams, PointeeKind::Count); });
}

// Stream ID text bounded by SizeIn, then the size the call left.
GC_ERROR GenTLSrvLogged::LogDevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                                            size_t* piSize) {
  QTL_FORWARDER(DevGetDataStreamID, (hDevice, iIndex, sDataStreamID, piSize));
  SizeIn in(piSize, sDataStreamID);
  return Logged(
      "DevGetDataStreamID", forward,
      [&](Fields& f) {
        f.Pointer("hDevice", hDevice)
            .Index("iIndex", iIndex)
            .Pointer("sDataStreamID", sDataStreamID)
            .PointerWithSize("piSize", piSize, sDataStreamID);
      },
      [&](Fields& f) {
        f.SizedText("*sDataStreamID", sDataStreamID, in.Bound(piSize)).SizeAfter("*piSize", piSize, sDataStreamID);
      });
}

// Stream ID read as text on the call line; the opened stream handle comes on the result line.
GC_ERROR GenTLSrvLogged::LogDevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
  QTL_FORWARDER(DevOpenDataStream, (hDevice, sDataStreamID, phDataStream));
  return Logged(
      "DevOpenDataStream", forward,
      [&](Fields& f) {
        f.Pointer("hDevice", hDevice).Text("*sDataStreamID", sDataStreamID).Pointer("phDataStream", phDataStream);
      },
      [&](Fields& f) { f.Behind("*phDataStream", phDataStream, PointeeKind::Handle); });
}

// Device info query on a device handle.
GC_ERROR GenTLSrvLogged::LogDevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(DevGetInfo, (hDevice, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "DevGetInfo", forward,
      [&](Fields& f) {
        f.Pointer("hDevice", hDevice)
            .Command("iInfoCmd", iInfoCmd, NameTable::DeviceInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// Handle only.
GC_ERROR GenTLSrvLogged::LogDevClose(DEV_HANDLE hDevice) {
  QTL_FORWARDER(DevClose, (hDevice));
  return Logged(
      "DevClose", forward, [&](Fields& f) { f.Pointer("hDevice", hDevice); }, kNoFields);
}

// The announced buffer is shown by address and iSize; its contents are never read here.
GC_ERROR GenTLSrvLogged::LogDSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                          BUFFER_HANDLE* phBuffer) {
  QTL_FORWARDER(DSAnnounceBuffer, (hDataStream, pBuffer, iSize, pPrivate, phBuffer));
  return Logged(
      "DSAnnounceBuffer", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Pointer("pBuffer", pBuffer)
            .Count("iSize", iSize)
            .Pointer("pPrivate", pPrivate)
            .Pointer("phBuffer", phBuffer);
      },
      [&](Fields& f) { f.Behind("*phBuffer", phBuffer, PointeeKind::Handle); });
}

// Size and private pointer only; the new buffer handle is read after the call.
GC_ERROR GenTLSrvLogged::LogDSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                                  BUFFER_HANDLE* phBuffer) {
  QTL_FORWARDER(DSAllocAndAnnounceBuffer, (hDataStream, iSize, pPrivate, phBuffer));
  return Logged(
      "DSAllocAndAnnounceBuffer", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Count("iSize", iSize)
            .Pointer("pPrivate", pPrivate)
            .Pointer("phBuffer", phBuffer);
      },
      [&](Fields& f) { f.Behind("*phBuffer", phBuffer, PointeeKind::Handle); });
}

// iOperation is named from the QueueOperation table.
GC_ERROR GenTLSrvLogged::LogDSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
  QTL_FORWARDER(DSFlushQueue, (hDataStream, iOperation));
  return Logged(
      "DSFlushQueue", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream).Command("iOperation", iOperation, NameTable::QueueOperation);
      },
      kNoFields);
}

// Start flags named from the StartFlags table; iNumToAcquire is printed as a decimal count.
GC_ERROR GenTLSrvLogged::LogDSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                            uint64_t iNumToAcquire) {
  QTL_FORWARDER(DSStartAcquisition, (hDataStream, iStartFlags, iNumToAcquire));
  return Logged(
      "DSStartAcquisition", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Command("iStartFlags", iStartFlags, NameTable::StartFlags)
            .Count("iNumToAcquire", iNumToAcquire);
      },
      kNoFields);
}

// Stop flags named from the StopFlags table.
GC_ERROR GenTLSrvLogged::LogDSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
  QTL_FORWARDER(DSStopAcquisition, (hDataStream, iStopFlags));
  return Logged(
      "DSStopAcquisition", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream).Command("iStopFlags", iStopFlags, NameTable::StopFlags);
      },
      kNoFields);
}

// Stream info query, named from the StreamInfo table.
GC_ERROR GenTLSrvLogged::LogDSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(DSGetInfo, (hDataStream, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "DSGetInfo", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Command("iInfoCmd", iInfoCmd, NameTable::StreamInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// The buffer handle at iIndex is read after the call.
GC_ERROR GenTLSrvLogged::LogDSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
  QTL_FORWARDER(DSGetBufferID, (hDataStream, iIndex, phBuffer));
  return Logged(
      "DSGetBufferID", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream).Index("iIndex", iIndex).Pointer("phBuffer", phBuffer);
      },
      [&](Fields& f) { f.Behind("*phBuffer", phBuffer, PointeeKind::Handle); });
}

// Handle only.
GC_ERROR GenTLSrvLogged::LogDSClose(DS_HANDLE hDataStream) {
  QTL_FORWARDER(DSClose, (hDataStream));
  return Logged(
      "DSClose", forward, [&](Fields& f) { f.Pointer("hDataStream", hDataStream); }, kNoFields);
}

// Both outputs are pointer-to-pointer, and the pointers they receive are rendered as handle kind
// after the call.
GC_ERROR GenTLSrvLogged::LogDSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer,
                                        void** pPrivate) {
  QTL_FORWARDER(DSRevokeBuffer, (hDataStream, hBuffer, pBuffer, pPrivate));
  return Logged(
      "DSRevokeBuffer", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Pointer("hBuffer", hBuffer)
            .Pointer("pBuffer", pBuffer)
            .Pointer("pPrivate", pPrivate);
      },
      [&](Fields& f) {
        f.Behind("*pBuffer", pBuffer, PointeeKind::Handle).Behind("*pPrivate", pPrivate, PointeeKind::Handle);
      });
}

// Two handles, no outputs.
GC_ERROR GenTLSrvLogged::LogDSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
  QTL_FORWARDER(DSQueueBuffer, (hDataStream, hBuffer));
  return Logged(
      "DSQueueBuffer", forward,
      [&](Fields& f) { f.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer); }, kNoFields);
}

// Buffer info query taking both the stream and the buffer handle.
GC_ERROR GenTLSrvLogged::LogDSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(DSGetBufferInfo, (hDataStream, hBuffer, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "DSGetBufferInfo", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Pointer("hBuffer", hBuffer)
            .Command("iInfoCmd", iInfoCmd, NameTable::BufferInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// URL count read after the call.
GC_ERROR GenTLSrvLogged::LogGCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
  QTL_FORWARDER(GCGetNumPortURLs, (hPort, piNumURLs));
  return Logged(
      "GCGetNumPortURLs", forward, [&](Fields& f) { f.Pointer("hPort", hPort).Pointer("piNumURLs", piNumURLs); },
      [&](Fields& f) { f.Behind("*piNumURLs", piNumURLs, PointeeKind::Count); });
}

// Per-URL info query, with iURLIndex shown in decimal.
GC_ERROR GenTLSrvLogged::LogGCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(GCGetPortURLInfo, (hPort, iURLIndex, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "GCGetPortURLInfo", forward,
      [&](Fields& f) {
        f.Pointer("hPort", hPort)
            .Index("iURLIndex", iURLIndex)
            .Command("iInfoCmd", iInfoCmd, NameTable::UrlInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// Call line shows the entry count only when entries were given.
GC_ERROR GenTLSrvLogged::LogGCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                           size_t* piNumEntries) {
  QTL_FORWARDER(GCReadPortStacked, (hPort, pEntries, piNumEntries));
  SizeIn in(piNumEntries, pEntries);
  return Logged(
      "GCReadPortStacked", forward,
      [&](Fields& f) {
        f.Pointer("hPort", hPort).Pointer("pEntries", pEntries).CountIn("*piNumEntries", piNumEntries, pEntries);
      },
      [&](Fields& f) {
        // Records rather than WrittenRecords: the entries are dumped after any result, up to the
        // count that the caller gave and the call left.
        f.Records("*pEntries", pEntries, in.Bound(piNumEntries), sizeof(PORT_REGISTER_STACK_ENTRY))
            .SizeAfter("*piNumEntries", piNumEntries, pEntries);
      });
}

// Same logging as GCReadPortStacked; only the forwarded operation differs.
GC_ERROR GenTLSrvLogged::LogGCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                            size_t* piNumEntries) {
  QTL_FORWARDER(GCWritePortStacked, (hPort, pEntries, piNumEntries));
  SizeIn in(piNumEntries, pEntries);
  // The entries are caller input: shown after the call, and only the ones
  // it went through (the count it left).
  return Logged(
      "GCWritePortStacked", forward,
      [&](Fields& f) {
        f.Pointer("hPort", hPort).Pointer("pEntries", pEntries).CountIn("*piNumEntries", piNumEntries, pEntries);
      },
      [&](Fields& f) {
        // Dumps the entries the call went through, never more than the caller declared.
        f.Records("*pEntries", pEntries, in.Bound(piNumEntries), sizeof(PORT_REGISTER_STACK_ENTRY))
            .SizeAfter("*piNumEntries", piNumEntries, pEntries);
      });
}

// piNumChunks appears only as an address on the call line, although SizeIn still copies its value
// for the bound.
GC_ERROR GenTLSrvLogged::LogDSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                              SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) {
  QTL_FORWARDER(DSGetBufferChunkData, (hDataStream, hBuffer, pChunkData, piNumChunks));
  SizeIn in(piNumChunks, pChunkData);
  return Logged(
      "DSGetBufferChunkData", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Pointer("hBuffer", hBuffer)
            .Pointer("pChunkData", pChunkData)
            .Pointer("piNumChunks", piNumChunks);
      },
      [&](Fields& f) {
        // Chunk records appear only after success and within the bound, followed by the count the
        // call left.
        f.WrittenRecords("*pChunkData", pChunkData, in.Bound(piNumChunks), sizeof(SINGLE_CHUNK_DATA))
            .SizeAfter("*piNumChunks", piNumChunks, pChunkData);
      });
}

// The parent transport-layer handle is read after the call.
GC_ERROR GenTLSrvLogged::LogIFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
  QTL_FORWARDER(IFGetParentTL, (hIface, phSystem));
  return Logged(
      "IFGetParentTL", forward, [&](Fields& f) { f.Pointer("hIface", hIface).Pointer("phSystem", phSystem); },
      [&](Fields& f) { f.Behind("*phSystem", phSystem, PointeeKind::Handle); });
}

// The parent interface handle is read after the call.
GC_ERROR GenTLSrvLogged::LogDevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) {
  QTL_FORWARDER(DevGetParentIF, (hDevice, phIface));
  return Logged(
      "DevGetParentIF", forward, [&](Fields& f) { f.Pointer("hDevice", hDevice).Pointer("phIface", phIface); },
      [&](Fields& f) { f.Behind("*phIface", phIface, PointeeKind::Handle); });
}

// The parent device handle is read after the call.
GC_ERROR GenTLSrvLogged::LogDSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
  QTL_FORWARDER(DSGetParentDev, (hDataStream, phDevice));
  return Logged(
      "DSGetParentDev", forward,
      [&](Fields& f) { f.Pointer("hDataStream", hDataStream).Pointer("phDevice", phDevice); },
      [&](Fields& f) { f.Behind("*phDevice", phDevice, PointeeKind::Handle); });
}

// Part count read after the call.
GC_ERROR GenTLSrvLogged::LogDSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
  QTL_FORWARDER(DSGetNumBufferParts, (hDataStream, hBuffer, piNumParts));
  return Logged(
      "DSGetNumBufferParts", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Pointer("piNumParts", piNumParts);
      },
      [&](Fields& f) { f.Behind("*piNumParts", piNumParts, PointeeKind::Count); });
}

// Per-part info query, with iPartIndex shown in decimal.
GC_ERROR GenTLSrvLogged::LogDSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                             BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                             size_t* piSize) {
  QTL_FORWARDER(DSGetBufferPartInfo, (hDataStream, hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "DSGetBufferPartInfo", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Pointer("hBuffer", hBuffer)
            .Index("iPartIndex", iPartIndex)
            .Command("iInfoCmd", iInfoCmd, NameTable::BufferPartInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// The call line shows addresses and the by-value segment count only.
GC_ERROR GenTLSrvLogged::LogDSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void** ppSegments,
                                                   size_t* piSizes, void* pPrivate, BUFFER_HANDLE* phBuffer) {
  QTL_FORWARDER(DSAnnounceCompositeBuffer, (hDataStream, iNumSegments, ppSegments, piSizes, pPrivate, phBuffer));
  return Logged(
      "DSAnnounceCompositeBuffer", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Count("iNumSegments", iNumSegments)
            .Pointer("ppSegments", ppSegments)
            .Pointer("piSizes", piSizes)
            .Pointer("pPrivate", pPrivate)
            .Pointer("phBuffer", phBuffer);
      },
      [&](Fields& f) {
        // The segment tables are caller input, read only once the call
        // accepted them with their count.
        if (f.Succeeded()) {
          // Each table is dumped over iNumSegments entries; with 8-byte pointers and sizes, 3
          // segments give 24 bytes each. After a failure neither table gets a field at all.
          f.Dump("*ppSegments", ppSegments, Fields::Bytes(iNumSegments, sizeof(void*)))
              .Dump("*piSizes", piSizes, Fields::Bytes(iNumSegments, sizeof(size_t)));
        }
        f.Behind("*phBuffer", phBuffer, PointeeKind::Handle);
      });
}

GC_ERROR GenTLSrvLogged::LogDSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
  QTL_FORWARDER(DSGetBufferInfoStacked, (hDataStream, hBuffer, pInfoStacked, iNumInfos));
  // Computed before the call from the by-value count, saturating instead of wrapping.
  const size_t bytes = Fields::Bytes(iNumInfos, sizeof(DS_BUFFER_INFO_STACKED));
  return Logged(
      "DSGetBufferInfoStacked", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Pointer("hBuffer", hBuffer)
            .Pointer("pInfoStacked", pInfoStacked)
            .Count("iNumInfos", iNumInfos);
      },
      [&](Fields& f) {
        // The records are read only after the call accepted them with their count.
        f.Add("*pInfoStacked", f.Succeeded() ? FormatDump(pInfoStacked, bytes) : std::string("{ not read }"));
      });
}

GC_ERROR GenTLSrvLogged::LogDSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                    DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
  QTL_FORWARDER(DSGetBufferPartInfoStacked, (hDataStream, hBuffer, pInfoStacked, iNumInfos));
  // Same computation, for part-info records.
  const size_t bytes = Fields::Bytes(iNumInfos, sizeof(DS_BUFFER_PART_INFO_STACKED));
  return Logged(
      "DSGetBufferPartInfoStacked", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Pointer("hBuffer", hBuffer)
            .Pointer("pInfoStacked", pInfoStacked)
            .Count("iNumInfos", iNumInfos);
      },
      [&](Fields& f) {
        // The records are read only after the call accepted them with their count.
        f.Add("*pInfoStacked", f.Succeeded() ? FormatDump(pInfoStacked, bytes) : std::string("{ not read }"));
      });
}

// Flow count read after the call.
GC_ERROR GenTLSrvLogged::LogDSGetNumFlows(DS_HANDLE hDataStream, uint32_t* piNumFlows) {
  QTL_FORWARDER(DSGetNumFlows, (hDataStream, piNumFlows));
  return Logged(
      "DSGetNumFlows", forward,
      [&](Fields& f) { f.Pointer("hDataStream", hDataStream).Pointer("piNumFlows", piNumFlows); },
      [&](Fields& f) { f.Behind("*piNumFlows", piNumFlows, PointeeKind::Count); });
}

// Per-flow info query, with iFlowIndex shown in decimal.
GC_ERROR GenTLSrvLogged::LogDSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  QTL_FORWARDER(DSGetFlowInfo, (hDataStream, iFlowIndex, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "DSGetFlowInfo", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Index("iFlowIndex", iFlowIndex)
            .Command("iInfoCmd", iInfoCmd, NameTable::FlowInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

// Segment count read after the call.
GC_ERROR GenTLSrvLogged::LogDSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                uint32_t* piNumSegments) {
  QTL_FORWARDER(DSGetNumBufferSegments, (hDataStream, hBuffer, piNumSegments));
  return Logged(
      "DSGetNumBufferSegments", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Pointer("piNumSegments", piNumSegments);
      },
      [&](Fields& f) { f.Behind("*piNumSegments", piNumSegments, PointeeKind::Count); });
}

// Per-segment info query, with iSegmentIndex shown in decimal.
GC_ERROR GenTLSrvLogged::LogDSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                                                SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                                size_t* piSize) {
  QTL_FORWARDER(DSGetBufferSegmentInfo, (hDataStream, hBuffer, iSegmentIndex, iInfoCmd, piType, pBuffer, piSize));
  SizeIn in(piSize, pBuffer);
  return Logged(
      "DSGetBufferSegmentInfo", forward,
      [&](Fields& f) {
        f.Pointer("hDataStream", hDataStream)
            .Pointer("hBuffer", hBuffer)
            .Index("iSegmentIndex", iSegmentIndex)
            .Command("iInfoCmd", iInfoCmd, NameTable::SegmentInfo)
            .Pointer("piType", piType)
            .Pointer("pBuffer", pBuffer)
            .PointerWithSize("piSize", piSize, pBuffer);
      },
      [&](Fields& f) { f.InfoOutput(piType, pBuffer, piSize, in.Given()); });
}

#undef QTL_FORWARDER

}  // namespace GenTLCore
