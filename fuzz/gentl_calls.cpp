// A hostile consumer: the input is a sequence of GenTL calls against the test
// producer library (loaded with dlopen, call logging on), with any handle
// (of any module kind, closed ones and foreign values included), any info
// command and size, port reads and writes at any address and size, stacked
// access, buffer announce, queue and revoke, event registration and waits
// with zero time-outs. Every buffer handed over is a heap block of exactly
// the size the call is told, so a read or write beyond what the caller
// declared stops the run under AddressSanitizer. After every call that is
// refused, the result must be a GenTL error code and the calling thread's
// last error must hold that code with a text.
//
// Input: one byte per call selecting the operation, followed by the bytes
// that call consumes (slots, commands, sizes, data); missing bytes read as
// zero. Every input starts with GCInitLib and ends with GCCloseLib.
//
// The call log (standard error) goes to /dev/null while the calls run;
// sanitizer reports go to standard output. QTL_FUZZ_SHOW_LOG=1 keeps the log.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/GenTLFunctionList.h"

extern "C" const char* __asan_default_options() { return "log_path=stdout"; }
extern "C" const char* __ubsan_default_options() { return "log_path=stdout:print_stacktrace=1"; }

namespace {

struct Api {
#define QTL_FUZZ_POINTER(name, params, args) decltype(&::name) name = nullptr;
  QTL_GENTL_FUNCTIONS(QTL_FUZZ_POINTER)
#undef QTL_FUZZ_POINTER
  int (*fillNext)(void* ds, const void* data, size_t size, int timeoutMs) = nullptr;
};

Api g_api;
int g_stderr = -1;
int g_null = -1;
bool g_showLog = false;

[[noreturn]] void Fail(const char* what, const char* call, long value) {
  if (g_stderr >= 0) dup2(g_stderr, 2);
  std::fprintf(stdout, "gentl_calls: %s in %s (%ld)\n", what, call, value);
  std::fflush(stdout);
  std::abort();
}

// The input as a stream of small values; zeros past its end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16() | (static_cast<uint32_t>(U16()) << 16)); }
  uint64_t U64() { return U32() | (static_cast<uint64_t>(U32()) << 32); }
  // A size: mostly small, sometimes up to 4 KiB, sometimes zero.
  size_t Size() {
    const uint8_t kind = U8();
    switch (kind & 3) {
      case 0: return kind >> 2;        // 0..63
      case 1: return U16() & 0xfff;    // up to 4 KiB
      case 2: return 4u << (kind >> 5);  // 4 .. 512
      default: return 8;
    }
  }
  // An info command or other enumerated value: small, custom or anything.
  int32_t Command() {
    const uint8_t kind = U8();
    switch (kind & 3) {
      case 0:
      case 1: return kind >> 2;
      case 2: return 1000 + (kind >> 2);
      default: return static_cast<int32_t>(U32());
    }
  }
  uint64_t Address() {
    static const uint64_t kBases[] = {0, 0x1c, 0x20, 0x24, 0xF0000000, 0x0E000000, 0x0E000008, 0x0E00000C,
                                      0x10000, UINT64_MAX - 3};
    const uint8_t kind = U8();
    if (kind < 200) return kBases[kind % 10] + (U8() & 0x3c);
    return U64();
  }
  std::string Text() {
    static const char* const kIds[] = {"QTLTEST_ITF_IF0", "QTLTEST_DEV_DEV0", "DS0", "#ip#192.0.2.10", "", "x"};
    const uint8_t kind = U8();
    if (kind < 240) return kIds[kind % 6];
    std::string text;
    for (size_t n = U8() & 0x3f; n > 0; --n) text += static_cast<char>(U8() | 1);
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Heap blocks of exact sizes that live until the end of the input (buffer
// memory announced to a stream must outlive the library's use of it).
class Blocks {
 public:
  uint8_t* Make(size_t size, Reader& in) {
    blocks_.emplace_back(new uint8_t[size == 0 ? 1 : size]);
    uint8_t* block = blocks_.back().get();
    for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    if (size > 0) block[0] = in.U8();
    return block;
  }
  void Clear() { blocks_.clear(); }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

struct Session {
  // Every handle handed out, by kind; entries stay after a close, so closed
  // handles are given again.
  enum Kind { kTL, kIF, kDev, kPort, kDS, kBuffer, kEvent, kKinds };
  std::vector<void*> handles[kKinds];
  int foreign = 0;
  Blocks blocks;

  // A handle that never was one: every call refuses it before touching its
  // other arguments, so a caller may pass them buffers smaller than it says.
  bool Bogus(void* handle) const { return handle == nullptr || handle == &foreign; }

  void Note(Kind kind, void* handle) {
    if (handle != nullptr && handles[kind].size() < 16) handles[kind].push_back(handle);
  }
  // Mostly a handle of the wanted kind; sometimes one of any other kind, a
  // null handle or a value that never was a handle.
  void* Handle(Kind wanted, Reader& in) {
    const uint8_t pick = in.U8();
    Kind kind = wanted;
    if (pick >= 200) {
      if (pick >= 250) return pick == 250 ? nullptr : static_cast<void*>(&foreign);
      kind = static_cast<Kind>(pick % kKinds);
    }
    const std::vector<void*>& list = handles[kind];
    if (list.empty()) return nullptr;
    return list[list.size() - 1 - (in.U8() % list.size())];
  }
};

// Checks one call's result: success, or a GenTL error code that the last
// error repeats with a text.
void Check(const char* call, GC_ERROR rc) {
  if (rc == GC_ERR_SUCCESS) return;
  const bool standard = rc <= GC_ERR_ERROR && rc >= GC_ERR_AMBIGUOUS;
  const bool custom = rc <= GC_ERR_CUSTOM_ID;
  if (!standard && !custom) Fail("result that is no GenTL error code", call, rc);
  GC_ERROR code = 0;
  char text[2048];
  size_t size = sizeof text;
  const GC_ERROR last = g_api.GCGetLastError(&code, text, &size);
  if (last != GC_ERR_SUCCESS) Fail("GCGetLastError failed after", call, last);
  if (code != rc) Fail("last error code differs from the result", call, code);
  if (size == 0 || size > sizeof text || text[size - 1] != '\0' || std::strlen(text) + 1 != size || text[0] == '\0')
    Fail("no last-error text", call, static_cast<long>(size));
}

#define CALL(name, ...) Check(#name, g_api.name(__VA_ARGS__))

// An info-style query: type pointer or not, buffer of the declared size or a
// size query (null buffer with whatever *piSize holds).
template <class Query>
void InfoQuery(const char* name, Reader& in, Session& s, Query&& query) {
  const uint8_t shape = in.U8();
  INFO_DATATYPE type = 0;
  size_t size = in.Size();
  uint8_t* buffer = (shape & 1) ? nullptr : s.blocks.Make(size, in);
  if (buffer == nullptr) size = in.U64();  // garbage in a size query
  Check(name, query((shape & 2) ? nullptr : &type, buffer, (shape & 4) ? nullptr : &size));
}

void Step(Reader& in, Session& s) {
  using K = Session::Kind;
  const uint8_t op = in.U8();
  switch (op % 44) {
    case 0: {
      TL_HANDLE tl = nullptr;
      CALL(TLOpen, &tl);
      s.Note(K::kTL, tl);
      break;
    }
    case 1: CALL(TLClose, s.Handle(K::kTL, in)); break;
    case 2: {
      bool8_t changed = 0;
      CALL(TLUpdateInterfaceList, s.Handle(K::kTL, in), (in.U8() & 1) ? nullptr : &changed, 0);
      break;
    }
    case 3: {
      uint32_t n = 0;
      CALL(TLGetNumInterfaces, s.Handle(K::kTL, in), (in.U8() & 1) ? nullptr : &n);
      break;
    }
    case 4: {
      void* tl = s.Handle(K::kTL, in);
      const uint32_t index = in.U8() & 3;
      InfoQuery("TLGetInterfaceID", in, s, [&](INFO_DATATYPE*, void* b, size_t* n) {
        return g_api.TLGetInterfaceID(tl, index, static_cast<char*>(b), n);
      });
      break;
    }
    case 5: {
      void* tl = s.Handle(K::kTL, in);
      const std::string id = in.Text();
      const int32_t cmd = in.Command();
      InfoQuery("TLGetInterfaceInfo", in, s, [&](INFO_DATATYPE* t, void* b, size_t* n) {
        return g_api.TLGetInterfaceInfo(tl, (in.U8() == 255) ? nullptr : id.c_str(), cmd, t, b, n);
      });
      break;
    }
    case 6: {
      void* tl = s.Handle(K::kTL, in);
      const std::string id = in.Text();
      IF_HANDLE itf = nullptr;
      CALL(TLOpenInterface, tl, id.c_str(), (in.U8() == 255) ? nullptr : &itf);
      s.Note(K::kIF, itf);
      break;
    }
    case 7: CALL(IFClose, s.Handle(K::kIF, in)); break;
    case 8: {
      bool8_t changed = 0;
      CALL(IFUpdateDeviceList, s.Handle(K::kIF, in), (in.U8() & 1) ? nullptr : &changed, 0);
      break;
    }
    case 9: {
      void* itf = s.Handle(K::kIF, in);
      uint32_t n = 0;
      CALL(IFGetNumDevices, itf, (in.U8() & 1) ? nullptr : &n);
      const uint32_t index = in.U8() & 3;
      InfoQuery("IFGetDeviceID", in, s, [&](INFO_DATATYPE*, void* b, size_t* size) {
        return g_api.IFGetDeviceID(itf, index, static_cast<char*>(b), size);
      });
      break;
    }
    case 10: {
      void* itf = s.Handle(K::kIF, in);
      const std::string id = in.Text();
      const int32_t cmd = in.Command();
      InfoQuery("IFGetDeviceInfo", in, s, [&](INFO_DATATYPE* t, void* b, size_t* n) {
        return g_api.IFGetDeviceInfo(itf, id.c_str(), cmd, t, b, n);
      });
      break;
    }
    case 11: {
      void* itf = s.Handle(K::kIF, in);
      const std::string id = in.Text();
      const uint8_t flagKind = in.U8();
      const DEVICE_ACCESS_FLAGS flag = flagKind < 128 ? (flagKind % 6) : static_cast<int32_t>(in.U32());
      DEV_HANDLE dev = nullptr;
      CALL(IFOpenDevice, itf, id.c_str(), flag, &dev);
      s.Note(K::kDev, dev);
      break;
    }
    case 12: CALL(DevClose, s.Handle(K::kDev, in)); break;
    case 13: {
      PORT_HANDLE port = nullptr;
      CALL(DevGetPort, s.Handle(K::kDev, in), &port);
      s.Note(K::kPort, port);
      break;
    }
    case 14: {
      void* dev = s.Handle(K::kDev, in);
      const std::string id = in.Text();
      DS_HANDLE ds = nullptr;
      CALL(DevOpenDataStream, dev, id.c_str(), &ds);
      s.Note(K::kDS, ds);
      break;
    }
    case 15: {
      void* dev = s.Handle(K::kDev, in);
      const int32_t cmd = in.Command();
      uint32_t n = 0;
      CALL(DevGetNumDataStreams, dev, &n);
      InfoQuery("DevGetInfo", in, s,
                [&](INFO_DATATYPE* t, void* b, size_t* size) { return g_api.DevGetInfo(dev, cmd, t, b, size); });
      const uint32_t index = in.U8() & 3;
      InfoQuery("DevGetDataStreamID", in, s, [&](INFO_DATATYPE*, void* b, size_t* size) {
        return g_api.DevGetDataStreamID(dev, index, static_cast<char*>(b), size);
      });
      break;
    }
    case 16: CALL(DSClose, s.Handle(K::kDS, in)); break;
    case 17: {
      void* ds = s.Handle(K::kDS, in);
      const int32_t cmd = in.Command();
      InfoQuery("DSGetInfo", in, s,
                [&](INFO_DATATYPE* t, void* b, size_t* n) { return g_api.DSGetInfo(ds, cmd, t, b, n); });
      break;
    }
    case 18: {
      void* ds = s.Handle(K::kDS, in);
      const size_t size = in.Size();
      BUFFER_HANDLE b = nullptr;
      CALL(DSAnnounceBuffer, ds, s.blocks.Make(size, in), size, nullptr, &b);
      s.Note(K::kBuffer, b);
      break;
    }
    case 19: {
      BUFFER_HANDLE b = nullptr;
      CALL(DSAllocAndAnnounceBuffer, s.Handle(K::kDS, in), in.Size(), &s, &b);
      s.Note(K::kBuffer, b);
      break;
    }
    case 20: {
      void* memory = nullptr;
      void* user = nullptr;
      const uint8_t outs = in.U8();
      CALL(DSRevokeBuffer, s.Handle(K::kDS, in), s.Handle(K::kBuffer, in), (outs & 1) ? nullptr : &memory,
           (outs & 2) ? nullptr : &user);
      break;
    }
    case 21: CALL(DSQueueBuffer, s.Handle(K::kDS, in), s.Handle(K::kBuffer, in)); break;
    case 22: CALL(DSFlushQueue, s.Handle(K::kDS, in), in.Command()); break;
    case 23: {
      void* ds = s.Handle(K::kDS, in);
      if (in.U8() & 1) {
        CALL(DSStartAcquisition, ds, in.Command(), in.U8() == 0 ? GENTL_INFINITE : in.U8());
      } else {
        CALL(DSStopAcquisition, ds, in.Command());
      }
      break;
    }
    case 24: {
      void* ds = s.Handle(K::kDS, in);
      void* b = s.Handle(K::kBuffer, in);
      const int32_t cmd = in.Command();
      InfoQuery("DSGetBufferInfo", in, s,
                [&](INFO_DATATYPE* t, void* out, size_t* n) { return g_api.DSGetBufferInfo(ds, b, cmd, t, out, n); });
      break;
    }
    case 25: {
      BUFFER_HANDLE b = nullptr;
      CALL(DSGetBufferID, s.Handle(K::kDS, in), in.U8(), &b);
      break;
    }
    case 26: {
      void* ds = s.Handle(K::kDS, in);
      void* b = s.Handle(K::kBuffer, in);
      size_t count = in.U8() & 7;
      auto* chunks = reinterpret_cast<SINGLE_CHUNK_DATA*>(s.blocks.Make(count * sizeof(SINGLE_CHUNK_DATA), in));
      if (in.U8() & 1) {
        chunks = nullptr;
        count = in.U64();
      }
      CALL(DSGetBufferChunkData, ds, b, chunks, &count);
      uint32_t parts = 0;
      CALL(DSGetNumBufferParts, ds, b, &parts);
      const uint32_t part = in.U8() & 3;
      const int32_t cmd = in.Command();
      InfoQuery("DSGetBufferPartInfo", in, s, [&](INFO_DATATYPE* t, void* out, size_t* n) {
        return g_api.DSGetBufferPartInfo(ds, b, part, cmd, t, out, n);
      });
      break;
    }
    case 27: {
      void* ds = s.Handle(K::kDS, in);
      void* b = s.Handle(K::kBuffer, in);
      uint32_t n = 0;
      CALL(DSGetNumFlows, ds, &n);
      const uint32_t index = in.U8() & 3;
      const int32_t cmd = in.Command();
      InfoQuery("DSGetFlowInfo", in, s, [&](INFO_DATATYPE* t, void* out, size_t* size) {
        return g_api.DSGetFlowInfo(ds, index, cmd, t, out, size);
      });
      CALL(DSGetNumBufferSegments, ds, b, &n);
      const int32_t segmentCmd = in.Command();
      InfoQuery("DSGetBufferSegmentInfo", in, s, [&](INFO_DATATYPE* t, void* out, size_t* size) {
        return g_api.DSGetBufferSegmentInfo(ds, b, index, segmentCmd, t, out, size);
      });
      break;
    }
    case 28: {
      void* ds = s.Handle(K::kDS, in);
      const size_t n = in.U8() & 3;
      auto* segments = reinterpret_cast<void**>(s.blocks.Make(n * sizeof(void*), in));
      auto* sizes = reinterpret_cast<size_t*>(s.blocks.Make(n * sizeof(size_t), in));
      for (size_t i = 0; i < n; ++i) {
        sizes[i] = in.Size();
        segments[i] = (in.U8() == 255) ? nullptr : s.blocks.Make(sizes[i], in);
      }
      BUFFER_HANDLE b = nullptr;
      const size_t told = s.Bogus(ds) ? n + (in.U8() & 0x7f) : n;  // a lie only where it is refused anyway
      CALL(DSAnnounceCompositeBuffer, ds, told, n == 0 && (in.U8() & 1) ? nullptr : segments, sizes, nullptr, &b);
      s.Note(K::kBuffer, b);
      break;
    }
    case 29: {
      void* ds = s.Handle(K::kDS, in);
      void* b = s.Handle(K::kBuffer, in);
      const size_t n = in.U8() & 3;
      if (in.U8() & 1) {
        auto* infos = reinterpret_cast<DS_BUFFER_INFO_STACKED*>(s.blocks.Make(n * sizeof(DS_BUFFER_INFO_STACKED), in));
        for (size_t i = 0; i < n; ++i) {
          infos[i].iInfoCmd = in.Command();
          infos[i].iSize = in.Size();
          infos[i].pBuffer = (in.U8() == 255) ? nullptr : s.blocks.Make(infos[i].iSize, in);
        }
        CALL(DSGetBufferInfoStacked, ds, b, n == 0 && (in.U8() & 1) ? nullptr : infos,
             s.Bogus(ds) ? n + (in.U8() & 0x7f) : n);
      } else {
        auto* infos =
            reinterpret_cast<DS_BUFFER_PART_INFO_STACKED*>(s.blocks.Make(n * sizeof(DS_BUFFER_PART_INFO_STACKED), in));
        for (size_t i = 0; i < n; ++i) {
          infos[i].iPartIndex = in.U8() & 3;
          infos[i].iInfoCmd = in.Command();
          infos[i].iSize = in.Size();
          infos[i].pBuffer = (in.U8() == 255) ? nullptr : s.blocks.Make(infos[i].iSize, in);
        }
        CALL(DSGetBufferPartInfoStacked, ds, b, n == 0 && (in.U8() & 1) ? nullptr : infos,
             s.Bogus(ds) ? n + (in.U8() & 0x7f) : n);
      }
      break;
    }
    case 30:
    case 31: {
      // A port is any module handle, mostly the remote device or a stream.
      const uint8_t which = in.U8();
      void* port = s.Handle(which & 1 ? K::kPort : static_cast<K>(which % K::kKinds), in);
      const uint64_t address = in.Address();
      size_t size = in.Size();
      // To a handle that never was one, a lie: one byte behind a larger size.
      uint8_t* buffer = (in.U8() == 255) ? nullptr : s.blocks.Make(s.Bogus(port) ? std::min<size_t>(size, 1) : size, in);
      if (op % 44 == 30) {
        CALL(GCReadPort, port, address, buffer, (in.U8() == 255) ? nullptr : &size);
      } else {
        CALL(GCWritePort, port, address, buffer, (in.U8() == 255) ? nullptr : &size);
      }
      break;
    }
    case 32: {
      void* port = s.Handle(in.U8() & 1 ? K::kPort : K::kDS, in);
      size_t n = in.U8() & 3;
      auto* entries =
          reinterpret_cast<PORT_REGISTER_STACK_ENTRY*>(s.blocks.Make(n * sizeof(PORT_REGISTER_STACK_ENTRY), in));
      const size_t told = s.Bogus(port) ? n + (in.U8() & 0x7f) : n;  // a lie only where it is refused anyway
      for (size_t i = 0; i < n; ++i) {
        entries[i].Address = in.Address();
        entries[i].Size = in.Size();
        entries[i].pBuffer = (in.U8() == 255) ? nullptr : s.blocks.Make(entries[i].Size, in);
      }
      PORT_REGISTER_STACK_ENTRY* given = (n == 0 && (in.U8() & 1)) ? nullptr : entries;
      size_t count = told;
      if (in.U8() & 1) {
        CALL(GCReadPortStacked, port, given, &count);
      } else {
        CALL(GCWritePortStacked, port, given, &count);
      }
      break;
    }
    case 33: {
      void* port = s.Handle(static_cast<K>(in.U8() % K::kKinds), in);
      InfoQuery("GCGetPortURL", in, s,
                [&](INFO_DATATYPE*, void* b, size_t* n) { return g_api.GCGetPortURL(port, static_cast<char*>(b), n); });
      const int32_t cmd = in.Command();
      InfoQuery("GCGetPortInfo", in, s,
                [&](INFO_DATATYPE* t, void* b, size_t* n) { return g_api.GCGetPortInfo(port, cmd, t, b, n); });
      uint32_t urls = 0;
      CALL(GCGetNumPortURLs, port, (in.U8() & 1) ? nullptr : &urls);
      const uint32_t index = in.U8() & 3;
      const int32_t urlCmd = in.Command();
      InfoQuery("GCGetPortURLInfo", in, s, [&](INFO_DATATYPE* t, void* b, size_t* n) {
        return g_api.GCGetPortURLInfo(port, index, urlCmd, t, b, n);
      });
      break;
    }
    case 34: {
      void* source = s.Handle(static_cast<K>(in.U8() % K::kKinds), in);
      EVENT_HANDLE event = nullptr;
      CALL(GCRegisterEvent, source, in.Command(), (in.U8() == 255) ? nullptr : &event);
      s.Note(K::kEvent, event);
      break;
    }
    case 35: CALL(GCUnregisterEvent, s.Handle(static_cast<K>(in.U8() % K::kKinds), in), in.Command()); break;
    case 36: {
      void* event = s.Handle(K::kEvent, in);
      InfoQuery("EventGetData", in, s,
                [&](INFO_DATATYPE*, void* b, size_t* n) { return g_api.EventGetData(event, b, n, 0); });
      break;
    }
    case 37: {
      void* event = s.Handle(K::kEvent, in);
      const size_t inSize = in.Size();
      const uint8_t* input =
          (in.U8() == 255) ? nullptr : s.blocks.Make(s.Bogus(event) ? std::min<size_t>(inSize, 1) : inSize, in);
      const int32_t cmd = in.Command();
      InfoQuery("EventGetDataInfo", in, s, [&](INFO_DATATYPE* t, void* b, size_t* n) {
        return g_api.EventGetDataInfo(event, input, inSize, cmd, t, b, n);
      });
      break;
    }
    case 38: {
      void* event = s.Handle(K::kEvent, in);
      const uint8_t what = in.U8();
      if (what & 1) CALL(EventFlush, event);
      if (what & 2) CALL(EventKill, event);
      const int32_t cmd = in.Command();
      InfoQuery("EventGetInfo", in, s,
                [&](INFO_DATATYPE* t, void* b, size_t* n) { return g_api.EventGetInfo(event, cmd, t, b, n); });
      break;
    }
    case 39: {
      void* parent = nullptr;
      void** out = (in.U8() == 255) ? nullptr : &parent;
      switch (in.U8() % 3) {
        case 0: CALL(IFGetParentTL, s.Handle(K::kIF, in), out); break;
        case 1: CALL(DevGetParentIF, s.Handle(K::kDev, in), out); break;
        default: CALL(DSGetParentDev, s.Handle(K::kDS, in), out); break;
      }
      break;
    }
    case 40: {
      const int32_t cmd = in.Command();
      InfoQuery("GCGetInfo", in, s,
                [&](INFO_DATATYPE* t, void* b, size_t* n) { return g_api.GCGetInfo(cmd, t, b, n); });
      break;
    }
    case 41: {
      // The test transport fills the next queued buffer of a stream; only a
      // stream the pool still knows is handed to the hook (it takes the
      // object behind the handle).
      void* ds = s.Handle(K::kDS, in);
      char id[64];
      size_t size = sizeof id;
      INFO_DATATYPE type = 0;
      if (ds != nullptr && g_api.DSGetInfo(ds, STREAM_INFO_ID, &type, id, &size) == GC_ERR_SUCCESS) {
        const size_t n = in.Size();
        g_api.fillNext(ds, s.blocks.Make(n, in), n, 0);
      }
      break;
    }
    case 42: {
      GC_ERROR code = 0;
      size_t size = in.Size();
      char* text = (in.U8() & 1) ? nullptr : reinterpret_cast<char*>(s.blocks.Make(size, in));
      if (text == nullptr) size = in.U64();
      const GC_ERROR rc = g_api.GCGetLastError((in.U8() & 1) ? nullptr : &code, text, &size);
      if (rc != GC_ERR_SUCCESS && (rc > GC_ERR_ERROR || rc < GC_ERR_AMBIGUOUS)) Fail("bad code", "GCGetLastError", rc);
      break;
    }
    default:
      // Close and open the library again: every handle is gone.
      CALL(GCCloseLib);
      CALL(GCInitLib);
      break;
  }
}

void Load() {
  g_showLog = std::getenv("QTL_FUZZ_SHOW_LOG") != nullptr;
  setenv("QTLTEST_LOGGING", "1", 0);
  setenv("QTLTEST_LOG_LEVEL", "4", 0);
  void* library = dlopen(QTL_FUZZ_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", QTL_FUZZ_PRODUCER_PATH, dlerror());
    std::abort();
  }
#define QTL_FUZZ_RESOLVE(name, params, args)                                            \
  g_api.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));              \
  if (g_api.name == nullptr) {                                                          \
    std::fprintf(stderr, "%s missing\n", #name);                                        \
    std::abort();                                                                       \
  }
  QTL_GENTL_FUNCTIONS(QTL_FUZZ_RESOLVE)
#undef QTL_FUZZ_RESOLVE
  g_api.fillNext = reinterpret_cast<decltype(g_api.fillNext)>(dlsym(library, "QtlTestFillNext"));
  if (g_api.fillNext == nullptr) std::abort();
  g_stderr = dup(2);
  g_null = open("/dev/null", O_WRONLY);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Load();
  // One run covers much of the framework (tens of thousands of coverage
  // features): the entropic schedule's bookkeeping per run would then cost
  // more than the run itself. Off unless the command line says otherwise.
  static std::vector<char*> args;
  bool given = false;
  for (int i = 0; i < *argc; ++i) {
    args.push_back((*argv)[i]);
    given = given || std::strncmp((*argv)[i], "-entropic=", 10) == 0;
  }
  static char entropicOff[] = "-entropic=0";
  if (!given) args.push_back(entropicOff);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_showLog) dup2(g_null, 2);
  Reader in(data, size);
  Session s;
  Check("GCInitLib", g_api.GCInitLib());
  for (int calls = 0; in.More() && calls < 256; ++calls) Step(in, s);
  Check("GCCloseLib", g_api.GCCloseLib());
  s.blocks.Clear();
  if (!g_showLog) dup2(g_stderr, 2);
  return 0;
}
