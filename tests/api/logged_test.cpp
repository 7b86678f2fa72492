// Call logging seen by a consumer: the test producer is loaded in a fresh
// child process with its logging variable set, standard error goes to a
// file, and the "TLCall" lines of each call are compared with what the call
// did.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/api/support/ProducerProcess.h"

namespace QtlTest {
namespace {

// The shared library that RunInChild loads in each child process.
const std::string kProducer = QTL_TEST_PRODUCER_PATH;
// The variable counts as set even when empty; with level 4 the TLCall lines appear, while level 3,
// or no variable at all, leaves them out (see the first test).
const Environment kLogging = {{"QTLTEST_LOGGING", ""}, {"QTLTEST_LOG_LEVEL", "4"}};
// The test transport's one interface and device.
const char* const kInterface = "QTLTEST_ITF_IF0";
// The device ID that IFOpenDevice accepts once IFUpdateDeviceList has run on kInterface.
const char* const kDevice = "QTLTEST_DEV_DEV0";

// The head of the result line of a call that returned `rc`.
std::string Returned(GC_ERROR rc) { return "...returned " + std::to_string(rc) + " ["; }
// rfind starting at position 0 can only match at the start, so this is a prefix test that never
// scans further.
bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check comes first so that the offset given to compare cannot wrap below zero.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
// The dump text of `length` bytes at `data`.
std::string Dump(const void* data, size_t length) {
  // Builds the same text as the log's byte dumps: at most eight bytes as two hex digits each. For
  // example, ten bytes 1..10 give "{ 01 02 03 04 05 06 07 08 ... }".
  std::string out = "{ ";
  for (size_t i = 0; i < std::min<size_t>(length, 8); ++i) {
    char pair[4];
    // pair holds two hex digits, a space and the terminator.
    std::snprintf(pair, sizeof pair, "%02x ", static_cast<const unsigned char*>(data)[i]);
    out += pair;
  }
  return out + (length > 8 ? "... }" : "}");
}

// A child that stops on a failed ASSERT, a signal or a sanitizer report gives a wait status that
// fails this check.
void ExpectChildOk(int status) { EXPECT_TRUE(ExitedCleanly(status)) << "child wait status " << status; }

// A pointer as the standard stream prints it.
std::string P(const void* pointer) {
  // The log prints a null pointer as "0", while the stream's own form for null may differ, so null
  // is special-cased to match lines such as "pBuffer=0".
  if (pointer == nullptr) return "0";
  std::ostringstream out;
  out << pointer;
  return out.str();
}

// The call-log lines of a captured standard error: "TLCall" lines (which
// must be at level Info) by their text, "TLErr" lines as "TLErr: " and their
// text; other lines are left out.
std::vector<std::string> LogLines(const std::string& captured) {
  // The groups are the logger name, the level, and the message after two number fields and four
  // spaces.
  static const std::regex line(R"(^(\S+) +(\S+) +\d+ +\d+ {4}(.*)$)");
  std::vector<std::string> lines;
  std::istringstream in(captured);
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    // Any line that is not in the logger's shape, such as test framework output written to the
    // same file, is skipped.
    if (!std::regex_match(text, m, line)) continue;
    if (m[1] == "TLCall") {
      // The call lines must be at Info level: that is the level the environment switches on and
      // off.
      EXPECT_EQ(m[2], "Info") << text;
      lines.push_back(m[3]);
    } else if (m[1] == "TLErr") {
      lines.push_back("TLErr: " + m[3].str());
    }
  }
  return lines;
}

// Redirects the child's standard error into a file and hands out the log
// lines written since the previous look.
class Log {
public:
  // Every later write to the child's standard error goes to this file; a failed redirect is only
  // recorded, so the test goes on.
  Log() : path_(TempPath("qtl_logged")) { EXPECT_TRUE(RedirectStderr(path_)); }
  // Only the file is removed; standard error stays redirected to it.
  ~Log() { std::remove(path_.c_str()); }
  std::vector<std::string> Next() {
    // Output still buffered in stderr would otherwise be missing from the file when it is read.
    std::fflush(stderr);
    const std::string all = ReadFile(path_);
    // seen_ marks how far the last call to Next read. If the file is now shorter, min makes substr
    // start at the end instead of throwing.
    const std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return LogLines(fresh);
  }
  // The lines of one call made by `call`.
  std::vector<std::string> Of(const std::function<void()>& call) {
    // Drains lines left over from earlier untracked calls, so that only this call's lines come
    // back.
    Next();
    call();
    return Next();
  }

private:
  std::string path_;
  // Byte count of the file at the last Next.
  size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

// A consumer session through most of the interface, successes and failures
// alike. Appends to `transcript` every result and every output that does
// not depend on where things lie in memory, and to `calls` the name of
// every GenTL function called, in order.
void Session(Producer& p, std::string& transcript, std::vector<std::string>& calls) {
  std::ostringstream t;
  // Every GenTL call goes through this lambda, so calls and the transcript list the same calls in
  // the same order.
  auto call = [&](const char* name, GC_ERROR rc) {
    calls.push_back(name);
    t << name << "=" << rc << ";";
  };
  char text[256];
  size_t size = 0;
  INFO_DATATYPE type = 0;
  uint32_t count = 0;
  bool8_t changed = 0;
  // Clears text and sets size to the full 256 bytes before each text query, so that no output
  // carries over from the previous call.
  auto reset = [&] {
    std::memset(text, 0, sizeof text);
    size = sizeof text;
    type = 0;
  };
  // Puts the stored last error into the transcript, so that a logging run and a quiet run must
  // leave the same code and text.
  auto last = [&] {
    GC_ERROR code = 0;
    reset();
    call("GCGetLastError", p.GCGetLastError(&code, text, &size));
    t << code << ":" << text << ":" << size << ";";
  };

  // Holds the handles that the session opens and closes in reverse order.
  Chain c;
  call("GCInitLib", p.GCInitLib());
  call("TLOpen", p.TLOpen(&c.tl));
  reset();
  call("TLGetInfo", p.TLGetInfo(c.tl, TL_INFO_VENDOR, &type, text, &size));
  t << type << ":" << text << ":" << size << ";";
  call("TLUpdateInterfaceList", p.TLUpdateInterfaceList(c.tl, &changed, 100));
  call("TLGetNumInterfaces", p.TLGetNumInterfaces(c.tl, &count));
  t << count << ";";
  reset();
  call("TLGetInterfaceID", p.TLGetInterfaceID(c.tl, 0, text, &size));
  t << text << ":" << size << ";";
  call("TLOpenInterface", p.TLOpenInterface(c.tl, kInterface, &c.itf));
  call("IFUpdateDeviceList", p.IFUpdateDeviceList(c.itf, &changed, 100));
  call("IFGetNumDevices", p.IFGetNumDevices(c.itf, &count));
  t << count << ";";
  call("IFOpenDevice", p.IFOpenDevice(c.itf, kDevice, DEVICE_ACCESS_CONTROL, &c.dev));
  call("DevGetPort", p.DevGetPort(c.dev, &c.port));
  unsigned char data[64] = {};
  size = 4;
  // Reads four bytes at 0xF0000000; the raw characters go into the transcript.
  call("GCReadPort", p.GCReadPort(c.port, 0xF0000000, data, &size));
  t << std::string(reinterpret_cast<char*>(data), 4) << ":" << size << ";";
  reset();
  call("GCGetPortURL", p.GCGetPortURL(c.port, text, &size));
  t << text << ":" << size << ";";
  const unsigned char bytes[4] = {1, 2, 3, 4};
  size = sizeof bytes;
  // This write is expected to fail, as one of the three failures counted by the first test, and
  // last() then records the error it left.
  call("GCWritePort", p.GCWritePort(c.port, 0xF0000000, bytes, &size));
  last();
  call("DevOpenDataStream", p.DevOpenDataStream(c.dev, "DS0", &c.ds));
  BUFFER_HANDLE buffer = nullptr;
  // A 64-byte buffer allocated by the producer; its BUFFER_INFO_SIZE value below goes into the
  // transcript.
  call("DSAllocAndAnnounceBuffer", p.DSAllocAndAnnounceBuffer(c.ds, 64, nullptr, &buffer));
  size_t value = 0;
  size = sizeof value;
  call("DSGetBufferInfo", p.DSGetBufferInfo(c.ds, buffer, BUFFER_INFO_SIZE, &type, &value, &size));
  t << type << ":" << value << ":" << size << ";";
  // -1 is not a known flush operation: the second expected failure.
  call("DSFlushQueue", p.DSFlushQueue(c.ds, -1));
  last();
  EVENT_HANDLE event = nullptr;
  call("GCRegisterEvent", p.GCRegisterEvent(c.tl, EVENT_ERROR, &event));
  // fireError raises the event directly rather than through a GenTL call, so it is not added to
  // calls.
  EXPECT_EQ(p.fireError(c.tl, "sensor lost"), 0);
  reset();
  call("EventGetData", p.EventGetData(event, text, &size, 1000));
  t << size << ";";
  // A null handle: the third expected failure.
  call("TLGetInfo", p.TLGetInfo(nullptr, TL_INFO_ID, nullptr, nullptr, nullptr));
  last();
  void* memory = nullptr;
  // user starts out non-null, so the transcript shows whether DSRevokeBuffer wrote a null private
  // pointer back.
  void* user = &memory;
  call("DSRevokeBuffer", p.DSRevokeBuffer(c.ds, buffer, &memory, &user));
  t << (user == nullptr) << ";";
  call("GCUnregisterEvent", p.GCUnregisterEvent(c.tl, EVENT_ERROR));
  call("DSClose", p.DSClose(c.ds));
  call("DevClose", p.DevClose(c.dev));
  call("IFClose", p.IFClose(c.itf));
  call("TLClose", p.TLClose(c.tl));
  call("GCCloseLib", p.GCCloseLib());
  // Written only after the last call, so the caller reads the whole session at once.
  transcript = t.str();
}

std::string RunSession(const Environment& env, std::vector<std::string>* lines) {
  // The child's results reach the parent only through these files, because each session runs in
  // its own process.
  const std::string transcriptPath = TempPath("qtl_logged_transcript");
  const std::string linesPath = TempPath("qtl_logged_lines");
  ExpectChildOk(RunInChild(kProducer, env, [&](Producer& p) {
    // Created before the session, so the single Next below returns every line the session logged.
    Log log;
    std::string transcript;
    std::vector<std::string> calls;
    Session(p, transcript, calls);
    std::ofstream(transcriptPath) << transcript;
    std::ofstream out(linesPath);
    for (const std::string& line : log.Next()) out << line << "\n";
    // The names of the calls, to check the lines against.
    std::ofstream(linesPath + ".calls") << [&] {
      std::string all;
      for (const auto& name : calls) all += name + "\n";
      return all;
    }();
  }));
  // With lines given, it receives the log lines, then the marker "--calls--", then the call names;
  // the first test splits them at that marker.
  if (lines != nullptr) {
    std::istringstream in(ReadFile(linesPath));
    for (std::string line; std::getline(in, line);) lines->push_back(line);
    std::istringstream names(ReadFile(linesPath + ".calls"));
    lines->push_back("--calls--");
    for (std::string line; std::getline(names, line);) lines->push_back(line);
  }
  const std::string transcript = ReadFile(transcriptPath);
  // The braced list makes a temporary initializer_list of three strings, so the loop visits each
  // file once.
  for (const std::string& path : {transcriptPath, linesPath, linesPath + ".calls"}) std::remove(path.c_str());
  return transcript;
}

TEST(LoggedCalls, EachCallHasItsTwoLinesWithFailureLinesBetweenAndTheSameResults) {
  std::vector<std::string> logged;
  const std::string withLog = RunSession(kLogging, &logged);
  // An empty transcript means the child never reached the end of Session.
  ASSERT_FALSE(withLog.empty());

  // Split off the call names.
  const auto mark = std::find(logged.begin(), logged.end(), "--calls--");
  ASSERT_NE(mark, logged.end());
  const std::vector<std::string> calls(mark + 1, logged.end());
  logged.erase(mark, logged.end());

  // at walks through the logged lines. For each call it expects "Called name (", then zero or more
  // TLErr lines, then exactly one "...returned" line.
  size_t at = 0;
  size_t failures = 0;
  for (const std::string& name : calls) {
    SCOPED_TRACE(name);
    ASSERT_LT(at, logged.size());
    EXPECT_EQ(logged[at].rfind("Called " + name + " (", 0), 0u) << logged[at];
    ++at;
    bool failed = false;
    while (at < logged.size() && logged[at].rfind("TLErr: ", 0) == 0) {
      failed = true;
      ++at;
    }
    ASSERT_LT(at, logged.size());
    ASSERT_EQ(logged[at].rfind("...returned ", 0), 0u) << logged[at];
    // A call that failed shows its failure line, one that succeeded none.
    EXPECT_EQ(failed, logged[at].rfind("...returned 0 ", 0) != 0) << logged[at];
    failures += failed;
    ++at;
  }
  // No lines may remain after the last call's result.
  EXPECT_EQ(at, logged.size());
  EXPECT_EQ(failures, 3u);  // the write to a read-only register, the unknown flush, the null handle

  // Below level Info, or without the variable, nothing is logged and every
  // result and output is the same (the last errors included).
  for (const Environment& env : {Environment{{"QTLTEST_LOGGING", "1"}, {"QTLTEST_LOG_LEVEL", "3"}},
                                  Environment{{"QTLTEST_LOG_LEVEL", "6"}}}) {
    std::vector<std::string> lines;
    // The transcript must match the logging run exactly, last errors included.
    EXPECT_EQ(RunSession(env, &lines), withLog);
    size_t failureLines = 0;
    for (const std::string& line : lines) {
      if (line == "--calls--") break;
      // TLErr failure lines still appear without call logging, and there must be one for each
      // failed call.
      EXPECT_EQ(line.rfind("TLErr: ", 0), 0u) << line;
      ++failureLines;
    }
    EXPECT_EQ(failureLines, failures);
  }
}

TEST(LoggedCalls, LinesOfTheLibrarySystemAndInterfaceCalls) {
  ExpectChildOk(RunInChild(kProducer, kLogging, [](Producer& p) {
    Log log;
    // A call without arguments shows empty parentheses, and a success without outputs shows only
    // its code and name.
    EXPECT_EQ(log.Of([&] { p.GCInitLib(); }), (Lines{"Called GCInitLib ()", "...returned 0 [GC_ERR_SUCCESS]"}));

    // A size query, and an unknown command.
    INFO_DATATYPE type = 0;
    size_t size = 0;
    // A null pBuffer makes this a size query, marked "[no buffer]" instead of the size going in.
    // Afterwards piSize shows 12, which is "Test Vendor" plus its terminator.
    EXPECT_EQ(log.Of([&] { p.GCGetInfo(TL_INFO_VENDOR, &type, nullptr, &size); }),
              (Lines{"Called GCGetInfo (iInfoCmd=1 [TL_INFO_VENDOR], piType=" + P(&type) + ", pBuffer=0, piSize=" +
                         P(&size) + " [no buffer])",
                     "...returned 0 [GC_ERR_SUCCESS], *piType=1 [INFO_DATATYPE_STRING], *pBuffer={ null }, *piSize=12"}));
    // With 1000 as the command, the call fails, and its failure line sits between the call line
    // and the result line, so there are three lines.
    const Lines unknown = log.Of([&] { p.GCGetInfo(1000, nullptr, nullptr, nullptr); });
    ASSERT_EQ(unknown.size(), 3u);
    // Null pointers show as 0, and the unread size field shows "[{ null }]".
    EXPECT_EQ(unknown[0], "Called GCGetInfo (iInfoCmd=1000 [Unknown], piType=0, pBuffer=0, piSize=0 [{ null }])");
    // Only the start of the error code is checked.
    EXPECT_EQ(unknown[2].rfind("...returned -10", 0), 0u);
    EXPECT_NE(unknown[2].find("*piType={ null }, *pBuffer={ null }, *piSize={ null }"), std::string::npos);

    TL_HANDLE tl = nullptr;
    // The call line shows the address of the handle variable; the result shows the handle the call
    // wrote there.
    Lines lines = log.Of([&] { p.TLOpen(&tl); });
    EXPECT_EQ(lines,
              (Lines{"Called TLOpen (phTL=" + P(&tl) + ")", "...returned 0 [GC_ERR_SUCCESS], *phTL=" + P(tl)}));

    // Null and overlong identifiers; the interface query shows no ID.
    IF_HANDLE itf = nullptr;
    GC_ERROR rc = 0;
    // A null ID string is shown as "{ null }", and after the failure the output handle still reads
    // 0.
    lines = log.Of([&] { rc = p.TLOpenInterface(tl, nullptr, &itf); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Called TLOpenInterface (hTL=" + P(tl) + ", *sIfaceID={ null }, phIface=" + P(&itf) + ")");
    EXPECT_TRUE(StartsWith(lines[2], Returned(rc)) && EndsWith(lines[2], "], *phIface=0")) << lines[2];
    EXPECT_NE(rc, GC_ERR_SUCCESS);
    // The ID is cut to its first 128 characters and followed by "...".
    const std::string id200(200, 'i');
    lines = log.Of([&] { p.TLOpenInterface(tl, id200.c_str(), &itf); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Called TLOpenInterface (hTL=" + P(tl) + ", *sIfaceID=" + std::string(128, 'i') +
                            "..., phIface=" + P(&itf) + ")");
    char text[64] = {};
    size = sizeof text;
    // With a buffer given, the bracket after piSize shows the size passed in, 64.
    lines = log.Of([&] { p.TLGetInterfaceInfo(tl, "IF0", INTERFACE_INFO_ID, &type, text, &size); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Called TLGetInterfaceInfo (hTL=" + P(tl) + ", iInfoCmd=0 [INTERFACE_INFO_ID], piType=" +
                            P(&type) + ", pBuffer=" + P(text) + ", piSize=" + P(&size) + " [64])");

    // The largest 64-bit time-out is printed in decimal, and a null pbChanged shows as "{ null }"
    // after the call.
    EXPECT_EQ(log.Of([&] { p.TLUpdateInterfaceList(tl, nullptr, 0xffffffffffffffff); }),
              (Lines{"Called TLUpdateInterfaceList (hTL=" + P(tl) + ", pbChanged=0, iTimeout=18446744073709551615)",
                     "...returned 0 [GC_ERR_SUCCESS], pbChanged={ null }"}));
    size = sizeof text;
    // The ID is 15 characters plus a terminator, so piSize becomes 16.
    EXPECT_EQ(log.Of([&] { p.TLGetInterfaceID(tl, 0, text, &size); }),
              (Lines{"Called TLGetInterfaceID (hTL=" + P(tl) + ", iIndex=0, sInterfaceID=" + P(text) + ", piSize=" +
                         P(&size) + " [64])",
                     "...returned 0 [GC_ERR_SUCCESS], *sInterfaceID=QTLTEST_ITF_IF0, *piSize=16"}));
    // Set-up calls made outside Of: their lines are dropped by the next Of's first Next.
    ASSERT_EQ(p.TLOpenInterface(tl, kInterface, &itf), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFUpdateDeviceList(itf, nullptr, 0), GC_ERR_SUCCESS);

    DEV_HANDLE dev = nullptr;
    // The open flag appears as its number with its name, 3 [DEVICE_ACCESS_CONTROL].
    lines = log.Of([&] { p.IFOpenDevice(itf, kDevice, DEVICE_ACCESS_CONTROL, &dev); });
    EXPECT_EQ(lines,
              (Lines{"Called IFOpenDevice (hIface=" + P(itf) + ", *sDeviceID=QTLTEST_DEV_DEV0, iOpenFlag=3 [DEVICE_ACCESS_CONTROL], "
                     "phDevice=" + P(&dev) + ")",
                     "...returned 0 [GC_ERR_SUCCESS], *phDevice=" + P(dev)}));
    // 42 is not a known device info command, so it is named [Unknown].
    lines = log.Of([&] { p.IFGetDeviceInfo(itf, kDevice, 42, nullptr, nullptr, nullptr); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Called IFGetDeviceInfo (hIface=" + P(itf) +
                            ", iInfoCmd=42 [Unknown], piType=0, pBuffer=0, piSize=0 [{ null }])");

    // Port data: read with readings, written in the call line only, URL
    // without its size.
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(p.DevGetPort(dev, &port), GC_ERR_SUCCESS);
    unsigned char data[64] = {};
    size = 4;
    // A four-byte read is dumped and also read as a host-order word, once unsigned and once
    // signed, built here the same way for the comparison.
    lines = log.Of([&] { p.GCReadPort(port, 0xF0000000, data, &size); });
    uint32_t word = 0;
    std::memcpy(&word, data, 4);
    char dump[64];
    std::snprintf(dump, sizeof dump, "{ %02x %02x %02x %02x } [%uU, %dS]", data[0], data[1], data[2], data[3], word,
                  static_cast<int32_t>(word));
    EXPECT_EQ(lines, (Lines{"Called GCReadPort (hPort=" + P(port) + ", iAddress=0xf0000000, pBuffer=" + P(data) +
                                ", piSize=" + P(&size) + " [4])",
                            "...returned 0 [GC_ERR_SUCCESS], *pBuffer=" + std::string(dump) + ", *piSize=4"}));
    size = sizeof data;
    // A 64-byte read shows only its first eight bytes, with no integer readings after the dump.
    lines = log.Of([&] { p.GCReadPort(port, 0xF0000000, data, &size); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("*pBuffer={ 3c 3f 78 6d 6c 20 76 65 ... }, *piSize=64"), std::string::npos) << lines[1];
    // The data written are shown after the call, within what it took.
    const unsigned char bytes[4] = {0xaa, 0xbb, 0xcc, 0xdd};
    // Only three of the four bytes are offered, and the call refuses the write to the read-only
    // register.
    size = 3;
    GC_ERROR written = 0;
    lines = log.Of([&] { written = p.GCWritePort(port, 0x1c, bytes, &size); });
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Called GCWritePort (hPort=" + P(port) + ", iAddress=0x1c, pBuffer=" + P(bytes) +
                                 ", piSize=" + P(&size) + " [3])");
    EXPECT_NE(written, GC_ERR_SUCCESS);  // 0x1c is read-only
    // The text from the first ']' on skips the error code and its name, which depend on the
    // failure. The data are "{ not written }", and piSize is whatever the call left in size.
    EXPECT_EQ(lines.back().substr(lines.back().find(']')), "], *pBuffer={ not written }, *piSize=" + std::to_string(size));

    char url[256] = {};
    size = sizeof url;
    // The URL result shows the text the call wrote and no size.
    lines = log.Of([&] { p.GCGetPortURL(port, url, &size); });
    EXPECT_EQ(lines, (Lines{"Called GCGetPortURL (hPort=" + P(port) + ", sURL=" + P(url) + ", piSize=" + P(&size) +
                                " [256])",
                            "...returned 0 [GC_ERR_SUCCESS], *sURL=" + std::string(url)}));

    // Events: the infinite time-out, the data dump, the input dump.
    EVENT_HANDLE event = nullptr;
    // The event source is the system handle, and event ID 0 is named EVENT_ERROR.
    lines = log.Of([&] { p.GCRegisterEvent(tl, EVENT_ERROR, &event); });
    EXPECT_EQ(lines,
              (Lines{"Called GCRegisterEvent (hEventSrc=" + P(tl) + ", iEventID=0 [EVENT_ERROR], phEvent=" + P(&event) +
                         ")",
                     "...returned 0 [GC_ERR_SUCCESS], *phEvent=" + P(event)}));
    ASSERT_EQ(p.fireError(tl, "lost"), 0);
    size = 0;
    // A size query with an infinite time-out. After the call only the size the call wrote is
    // shown; the buffer shows as null.
    lines = log.Of([&] { p.EventGetData(event, nullptr, &size, 0xffffffffffffffff); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called EventGetData (hEvent=" + P(event) + ", pBuffer=0, piSize=" + P(&size) +
                                 " [no buffer], iTimeout=18446744073709551615)");
    EXPECT_EQ(lines.back().substr(lines.back().find(']')), "], *pBuffer={ null }, *piSize=" + std::to_string(size));
    const unsigned char in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Without piSize the call refuses, so the input bytes are marked "{ not read }" rather than
    // dumped.
    lines = log.Of([&] { p.EventGetDataInfo(event, in, sizeof in, EVENT_DATA_ID, nullptr, nullptr, nullptr); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called EventGetDataInfo (hEvent=" + P(event) + ", pInBuffer=" + P(in) +
                                 ", iInSize=10, iInfoCmd=0 [EVENT_DATA_ID], piType=0, pBuffer=0, piSize=0 [{ null }])");
    // Refused (no size pointer): the input is not read.
    EXPECT_NE(lines.back().find("], *pInBuffer={ not read }, *piType={ null }"), std::string::npos) << lines.back();
    size_t idSize = 0;
    INFO_DATATYPE idType = 0;
    // With type and size pointers the call is accepted, and the ten input bytes are dumped up to
    // the eight-byte cap.
    lines = log.Of([&] { p.EventGetDataInfo(event, in, sizeof in, EVENT_DATA_ID, &idType, nullptr, &idSize); });
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("], *pInBuffer={ 01 02 03 04 05 06 07 08 ... }, *piType="), std::string::npos)
        << ::testing::PrintToString(lines);

    // The last error: its code and text as the call left them, with or
    // without a code pointer; the failing query's own line stands between.
    EXPECT_EQ(p.TLGetInfo(nullptr, TL_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    GC_ERROR code = 0;
    char message[256];
    size = sizeof message;
    // Its own success does not overwrite what it reports: the result shows -1006 and the same text
    // the call copied into message.
    lines = log.Of([&] { p.GCGetLastError(&code, message, &size); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "...returned 0 [GC_ERR_SUCCESS], *piErrorCode=-1006 [GC_ERR_INVALID_HANDLE], *sErrText=" +
                            std::string(message));
    size = sizeof message;
    // Without a code pointer the query is refused, so its text output is shown as "{ not written
    // }".
    lines = log.Of([&] { p.GCGetLastError(nullptr, message, &size); });
    ASSERT_GE(lines.size(), 2u);
    // Refused without a code pointer: the text buffer is not read back.
    EXPECT_NE(lines.back().find("*piErrorCode={ null }, *sErrText={ not written }"), std::string::npos)
        << lines.back();
    // The refused query leaves the stored last error unchanged: it is still -1006 with the text
    // read before.
    EXPECT_EQ(p.LastError(), std::make_pair(GC_ERROR{GC_ERR_INVALID_HANDLE}, std::string(message)));
  }));
}

TEST(LoggedCalls, LinesOfTheDeviceStreamAndBufferCalls) {
  ExpectChildOk(RunInChild(kProducer, kLogging, [](Producer& p) {
    Log log;
    // The chain supplies the system, interface, device, data stream and port handles used below.
    const Chain c = OpenChain(p);

    // Stream identifiers of 200 and of exactly 128 characters.
    DS_HANDLE ds = nullptr;
    const std::string id200(200, 's');
    const std::string id128(128, 's');
    // A 200-character stream ID is cut to 128 characters and followed by "...".
    Lines lines = log.Of([&] { p.DevOpenDataStream(c.dev, id200.c_str(), &ds); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called DevOpenDataStream (hDevice=" + P(c.dev) + ", *sDataStreamID=" + std::string(128, 's') +
                                 "..., phDataStream=" + P(&ds) + ")");
    // Exactly 128 characters are shown whole, without "...".
    lines = log.Of([&] { p.DevOpenDataStream(c.dev, id128.c_str(), &ds); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called DevOpenDataStream (hDevice=" + P(c.dev) + ", *sDataStreamID=" + id128 +
                                 ", phDataStream=" + P(&ds) + ")");

    lines = log.Of([&] { p.DevGetInfo(c.dev, 1000, nullptr, nullptr, nullptr); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called DevGetInfo (hDevice=" + P(c.dev) +
                                 ", iInfoCmd=1000 [Unknown], piType=0, pBuffer=0, piSize=0 [{ null }])");
    // -1 is not a known flush operation, so it is shown as [Unknown].
    lines = log.Of([&] { p.DSFlushQueue(c.ds, -1); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called DSFlushQueue (hDataStream=" + P(c.ds) + ", iOperation=-1 [Unknown])");
    // The start flag is named, and the maximum count is printed in decimal.
    lines = log.Of([&] { p.DSStartAcquisition(c.ds, ACQ_START_FLAGS_DEFAULT, 0xffffffffffffffff); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called DSStartAcquisition (hDataStream=" + P(c.ds) +
                                 ", iStartFlags=0 [ACQ_START_FLAGS_DEFAULT], iNumToAcquire=18446744073709551615)");
    GC_ERROR rc = 0;
    lines = log.Of([&] { rc = p.DSStopAcquisition(c.ds, ACQ_STOP_FLAGS_KILL); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called DSStopAcquisition (hDataStream=" + P(c.ds) + ", iStopFlags=1 [ACQ_STOP_FLAGS_KILL])");
    // Whatever the result, stop has no outputs, so its result line ends right after the error
    // name.
    EXPECT_TRUE(StartsWith(lines.back(), Returned(rc)) && EndsWith(lines.back(), "]")) << lines.back();

    // A null phBuffer makes the call fail, so there are three lines and the output shows as "{
    // null }".
    lines = log.Of([&] { rc = p.DSGetBufferID(c.ds, 0, nullptr); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Called DSGetBufferID (hDataStream=" + P(c.ds) + ", iIndex=0, phBuffer=0)");
    EXPECT_TRUE(StartsWith(lines[2], Returned(rc)) && EndsWith(lines[2], "], *phBuffer={ null }")) << lines[2];

    // Buffers: announce, the typed info value, revoke with its two outputs.
    unsigned char memory[32];
    int user = 0;
    BUFFER_HANDLE buffer = nullptr;
    // Caller memory and the private pointer appear as addresses; the result shows the new buffer
    // handle.
    lines = log.Of([&] { p.DSAnnounceBuffer(c.ds, memory, sizeof memory, &user, &buffer); });
    EXPECT_EQ(lines,
              (Lines{"Called DSAnnounceBuffer (hDataStream=" + P(c.ds) + ", pBuffer=" + P(memory) + ", iSize=32, pPrivate=" +
                         P(&user) + ", phBuffer=" + P(&buffer) + ")",
                     "...returned 0 [GC_ERR_SUCCESS], *phBuffer=" + P(buffer)}));
    INFO_DATATYPE type = 0;
    size_t value = 0;
    size_t size = sizeof value;
    // The value is printed as a number because the type is INFO_DATATYPE_SIZET (12); piSize 8 is
    // the size of size_t that the call reported.
    lines = log.Of([&] { p.DSGetBufferInfo(c.ds, buffer, BUFFER_INFO_SIZE, &type, &value, &size); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "...returned 0 [GC_ERR_SUCCESS], *piType=12 [INFO_DATATYPE_SIZET], *pBuffer=32, *piSize=8");
    void* base = nullptr;
    // Four bytes cannot hold a pointer, so the call refuses and nothing is read back.
    size = 4;  // too small for a pointer
    lines = log.Of([&] { p.DSGetBufferInfo(c.ds, buffer, BUFFER_INFO_BASE, &type, &base, &size); });
    ASSERT_FALSE(lines.empty());
    // Refused (too small): the buffer is not read back.
    EXPECT_NE(lines.back().find("*pBuffer={ not written }"), std::string::npos) << lines.back();

    // Stacked and chunk records, composite buffers.
    PORT_REGISTER_STACK_ENTRY entries[3] = {{0x1c, memory, 4}, {0x20, memory, 4}, {0x24, memory, 4}};
    size_t count = 3;
    // A stacked write shows its entry count in the call line, not the entries.
    lines = log.Of([&] { p.GCWritePortStacked(c.port, entries, &count); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called GCWritePortStacked (hPort=" + P(c.port) + ", pEntries=" + P(entries) +
                                 ", *piNumEntries=3)");
    // The entries the call went through (none: 0x1c is read-only).
    EXPECT_EQ(count, 0u);
    // count came back as 0, so the dump after the call is empty.
    EXPECT_EQ(lines.back().substr(lines.back().find(']')), "], *pEntries={ }, *piNumEntries=0");
    // On the stream's port: register streaming begins and ends (writable).
    const uint32_t one = 1;
    size = sizeof one;
    // The stream handle serves as a port here. This register is writable, so the four bytes are
    // shown with their readings [1U, 1S].
    lines = log.Of([&] { rc = p.GCWritePort(c.ds, 0x0E000008, &one, &size); });
    ASSERT_EQ(rc, GC_ERR_SUCCESS);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "...returned 0 [GC_ERR_SUCCESS], *pBuffer={ 01 00 00 00 } [1U, 1S], *piSize=4");
    std::memcpy(memory, &one, sizeof one);
    PORT_REGISTER_STACK_ENTRY streaming[2] = {{0x0E00000C, memory, 4}, {0x0E000008, memory, 4}};
    count = 2;
    // Both writes succeed; the result dumps the entry records themselves, capped at eight bytes,
    // not the data they point to.
    lines = log.Of([&] { rc = p.GCWritePortStacked(c.ds, streaming, &count); });
    ASSERT_EQ(rc, GC_ERR_SUCCESS);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "...returned 0 [GC_ERR_SUCCESS], *pEntries={ 0c 00 00 0e 00 00 00 00 ... }, *piNumEntries=2");
    count = 1;
    // Made outside Of: its lines are drained by the next Of.
    ASSERT_EQ(p.GCWritePortStacked(c.ds, streaming, &count), GC_ERR_SUCCESS);
    // A null count leaves the record array's size unknown, so it is not dumped.
    lines = log.Of([&] { p.GCReadPortStacked(c.port, entries, nullptr); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called GCReadPortStacked (hPort=" + P(c.port) + ", pEntries=" + P(entries) +
                                 ", *piNumEntries={ null })");
    EXPECT_NE(lines.back().find("], *pEntries={ unknown buffer size }, *piNumEntries={ null }"), std::string::npos)
        << lines.back();
    SINGLE_CHUNK_DATA chunks[2] = {};
    count = 2;
    // 0x5a fills both records, so any write by the call would show up in them.
    std::memset(chunks, 0x5a, sizeof chunks);
    lines = log.Of([&] { rc = p.DSGetBufferChunkData(c.ds, buffer, chunks, &count); });
    EXPECT_NE(rc, GC_ERR_SUCCESS);  // an unfilled buffer has no chunks
    ASSERT_GE(lines.size(), 3u);    // with its failure line
    EXPECT_EQ(lines.front(), "Called DSGetBufferChunkData (hDataStream=" + P(c.ds) + ", hBuffer=" + P(buffer) +
                                 ", pChunkData=" + P(chunks) + ", piNumChunks=" + P(&count) + ")");
    // The failed call writes no records; piSize shows whatever count holds after the call.
    EXPECT_TRUE(EndsWith(lines.back(), "], *pChunkData={ not written }, *piNumChunks=" + std::to_string(count)))
        << lines.back();

    void* segments[1] = {memory};
    size_t sizes[1] = {0x20};
    BUFFER_HANDLE composite = nullptr;
    // Segment and size tables are given, but their contents are not shown in the call line.
    lines = log.Of([&] { p.DSAnnounceCompositeBuffer(c.ds, 1, segments, sizes, nullptr, &composite); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called DSAnnounceCompositeBuffer (hDataStream=" + P(c.ds) + ", iNumSegments=1, ppSegments=" +
                                 P(segments) + ", piSizes=" + P(sizes) + ", pPrivate=0, phBuffer=" + P(&composite) + ")");
    // This producer has no composite buffers: refused, so the segment
    // tables are not read.
    EXPECT_EQ(composite, nullptr);
    EXPECT_EQ(lines.back(), "...returned -1003 [GC_ERR_NOT_IMPLEMENTED], *phBuffer=0");

    // A count of zero is refused, and the record array is not read.
    DS_BUFFER_INFO_STACKED infos[1] = {};
    lines = log.Of([&] { p.DSGetBufferInfoStacked(c.ds, buffer, infos, 0); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Called DSGetBufferInfoStacked (hDataStream=" + P(c.ds) + ", hBuffer=" + P(buffer) +
                                 ", pInfoStacked=" + P(infos) + ", iNumInfos=0)");
    // No records: refused, and nothing is read.
    EXPECT_EQ(lines.back().substr(lines.back().find(']')), "], *pInfoStacked={ not read }");
    infos[0].iInfoCmd = BUFFER_INFO_SIZE;
    size_t bufferSize = 0;
    infos[0].pBuffer = &bufferSize;
    infos[0].iSize = sizeof bufferSize;
    // One record asks for BUFFER_INFO_SIZE, with bufferSize as its output.
    lines = log.Of([&] { rc = p.DSGetBufferInfoStacked(c.ds, buffer, infos, 1); });
    ASSERT_EQ(rc, GC_ERR_SUCCESS) << ::testing::PrintToString(lines);
    // Dump caps at eight bytes, so this compares the start of the record as the call left it.
    EXPECT_EQ(lines.back(), "...returned 0 [GC_ERR_SUCCESS], *pInfoStacked=" + Dump(infos, sizeof infos));

    void* revokedMemory = nullptr;
    // The result shows the caller's memory handed back through pBuffer; a null pPrivate shows as
    // "{ null }".
    lines = log.Of([&] { p.DSRevokeBuffer(c.ds, buffer, &revokedMemory, nullptr); });
    EXPECT_EQ(lines, (Lines{"Called DSRevokeBuffer (hDataStream=" + P(c.ds) + ", hBuffer=" + P(buffer) + ", pBuffer=" +
                                P(&revokedMemory) + ", pPrivate=0)",
                            "...returned 0 [GC_ERR_SUCCESS], *pBuffer=" + P(memory) + ", *pPrivate={ null }"}));

    DS_HANDLE parent = nullptr;
    // The cast only lets a DS_HANDLE variable receive the device handle; the result must equal
    // c.dev.
    lines = log.Of([&] { p.DSGetParentDev(c.ds, reinterpret_cast<DEV_HANDLE*>(&parent)); });
    EXPECT_EQ(lines,
              (Lines{"Called DSGetParentDev (hDataStream=" + P(c.ds) + ", phDevice=" + P(&parent) + ")",
                     "...returned 0 [GC_ERR_SUCCESS], *phDevice=" + P(c.dev)}));
    // Closing the device ends the test's use of the chain's handles.
    EXPECT_EQ(log.Of([&] { p.DevClose(c.dev); }),
              (Lines{"Called DevClose (hDevice=" + P(c.dev) + ")", "...returned 0 [GC_ERR_SUCCESS]"}));
  }));
}

// A hostile caller: declared sizes and counts beyond its buffers, given to
// calls that refuse them. The logging layer reads caller input only within
// what the call itself accepted, so nothing is read past the buffers (the
// buffers are heap blocks of their real size: AddressSanitizer would stop
// the child on a read beyond them).
TEST(LoggedCalls, CallerInputIsReadOnlyWithinWhatTheCallAccepted) {
  ExpectChildOk(RunInChild(kProducer, kLogging, [](Producer& p) {
    Log log;
    const Chain c = OpenChain(p);
    // A heap block of exactly four bytes, so any read past it in the child is caught by
    // AddressSanitizer.
    const std::unique_ptr<unsigned char[]> four(new unsigned char[4]{1, 2, 3, 4});
    // Beyond the register (and the buffer): refused without touching it.
    for (const auto& [port, address] : {std::pair<void*, uint64_t>{c.port, 0xF0000000}, {c.ds, 0x0E000008}, {c.ds, 0}}) {
      size_t size = 4096;
      GC_ERROR rc = 0;
      const Lines lines = log.Of([&] { rc = p.GCWritePort(port, address, four.get(), &size); });
      EXPECT_NE(rc, GC_ERR_SUCCESS);
      ASSERT_FALSE(lines.empty());
      // The address is formatted as "0x" and lowercase hex, the same way the log prints it.
      EXPECT_EQ(lines.front(), "Called GCWritePort (hPort=" + P(port) + ", iAddress=" + [&] {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
        return std::string(text);
      }() + ", pBuffer=" + P(four.get()) + ", piSize=" + P(&size) + " [4096])");
      // A refused write dumps nothing.
      EXPECT_NE(lines.back().find("*pBuffer={ not written }"), std::string::npos) << lines.back();
    }
    // Record arrays and input buffers with counts beyond them, refused.
    int never = 0;
    // The address of a plain int, not a handle, so every call given it refuses.
    void* const bad = &never;
    // One heap entry, claiming 4096 bytes of the four-byte block, offered with a count of 1000.
    PORT_REGISTER_STACK_ENTRY* const entry = new PORT_REGISTER_STACK_ENTRY{0x0E000008, four.get(), 4096};
    size_t count = 1000;
    // Refused at the handle by the first call, and refused by the port itself in the second; count
    // is reset between them because a call may rewrite it.
    EXPECT_NE(p.GCWritePortStacked(bad, entry, &count), GC_ERR_SUCCESS);
    count = 1000;
    EXPECT_NE(p.GCWritePortStacked(c.port, entry, &count), GC_ERR_SUCCESS);
    delete entry;
    size_t out = 0;
    // The input size of 4096 exceeds the four-byte block.
    EXPECT_NE(p.EventGetDataInfo(bad, four.get(), 4096, EVENT_DATA_ID, nullptr, four.get(), &out), GC_ERR_SUCCESS);
    void** const segments = new void*[1]{four.get()};
    size_t* const sizes = new size_t[1]{4};
    BUFFER_HANDLE composite = nullptr;
    // The one-element segment and size tables are offered with a count of 1000.
    EXPECT_NE(p.DSAnnounceCompositeBuffer(bad, 1000, segments, sizes, nullptr, &composite), GC_ERR_SUCCESS);
    delete[] segments;
    delete[] sizes;
    DS_BUFFER_INFO_STACKED* const info = new DS_BUFFER_INFO_STACKED{};
    // Single heap records offered with a count of 1000 each.
    EXPECT_NE(p.DSGetBufferInfoStacked(bad, bad, info, 1000), GC_ERR_SUCCESS);
    DS_BUFFER_PART_INFO_STACKED* const partInfo = new DS_BUFFER_PART_INFO_STACKED{};
    EXPECT_NE(p.DSGetBufferPartInfoStacked(bad, bad, partInfo, 1000), GC_ERR_SUCCESS);
    delete info;
    delete partInfo;
  }));
}

// A size query passes a null buffer with whatever happens to be in *piSize:
// the logging layer treats *piSize as input only when there is a buffer, and
// reads it afterwards only when the call wrote it.
TEST(LoggedCalls, SizeQueriesDoNotReadTheGivenSize) {
  ExpectChildOk(RunInChild(kProducer, kLogging, [](Producer& p) {
    Log log;
    const Chain c = OpenChain(p);
    // A distinctive value whose decimal text must appear in no log line.
    const size_t garbage = 0x5eedf00dbadc0deULL;
    const std::string garbageText = std::to_string(garbage);
    size_t size = garbage;
    INFO_DATATYPE type = 0;
    // With no buffer, the given size is shown as "[no buffer]" rather than read, and only the 16
    // the call wrote is shown afterwards.
    Lines lines = log.Of([&] { EXPECT_EQ(p.TLGetInterfaceID(c.tl, 0, nullptr, &size), GC_ERR_SUCCESS); });
    EXPECT_EQ(lines, (Lines{"Called TLGetInterfaceID (hTL=" + P(c.tl) + ", iIndex=0, sInterfaceID=0, piSize=" + P(&size) +
                                " [no buffer])",
                            "...returned 0 [GC_ERR_SUCCESS], *sInterfaceID={ null }, *piSize=16"}));
    size = garbage;
    lines = log.Of([&] {
      EXPECT_EQ(p.TLGetInterfaceInfo(c.tl, "QTLTEST_ITF_IF0", INTERFACE_INFO_ID, &type, nullptr, &size), GC_ERR_SUCCESS);
    });
    EXPECT_EQ(lines, (Lines{"Called TLGetInterfaceInfo (hTL=" + P(c.tl) + ", iInfoCmd=0 [INTERFACE_INFO_ID], piType=" +
                                P(&type) + ", pBuffer=0, piSize=" + P(&size) + " [no buffer])",
                            "...returned 0 [GC_ERR_SUCCESS], *piType=1 [INFO_DATATYPE_STRING], *pBuffer={ null }, "
                            "*piSize=16"}));
    // Refused size queries leave the size unwritten: it is not read then either.
    int never = 0;
    // Each query has a null buffer and is refused, either by the fake handle &never or by the
    // unknown command -5.
    for (const auto& query : std::vector<std::function<GC_ERROR()>>{
             [&] { return p.TLGetInterfaceID(&never, 0, nullptr, &size); },
             [&] { return p.TLGetInterfaceInfo(&never, "QTLTEST_ITF_IF0", INTERFACE_INFO_ID, &type, nullptr, &size); },
             [&] { return p.GCGetInfo(-5, &type, nullptr, &size); },
             [&] { return p.IFGetDeviceID(&never, 0, nullptr, &size); },
             [&] { return p.DevGetDataStreamID(&never, 0, nullptr, &size); },
             [&] { return p.GCGetPortURL(&never, nullptr, &size); },
             [&] { return p.EventGetData(&never, nullptr, &size, 0); },
             [&] { return p.GCReadPort(&never, 0, nullptr, &size); },
             [&] { return p.DSGetInfo(&never, STREAM_INFO_ID, &type, nullptr, &size); },
             [&] { return p.GCReadPortStacked(&never, nullptr, &size); },
             [&] { return p.DSGetBufferChunkData(&never, &never, nullptr, &size); }}) {
      // Reset for each query, because a call might have overwritten it.
      size = garbage;
      GC_ERROR rc = 0;
      lines = log.Of([&] { rc = query(); });
      EXPECT_NE(rc, GC_ERR_SUCCESS);
      ASSERT_FALSE(lines.empty());
      // The garbage must not appear on any line, including the failure lines.
      for (const std::string& line : lines) EXPECT_EQ(line.find(garbageText), std::string::npos) << line;
      // GCGetPortURL shows no size after the call, only its text.
      EXPECT_TRUE(EndsWith(lines.back(), "{ not written }") || EndsWith(lines.back(), "*sURL={ null }")) << lines.back();
    }
  }));
}

TEST(LoggedCalls, WithoutTheVariableAtLoadNothingIsLogged) {
  // Level 6 is set, but the variable is absent when the producer loads.
  ExpectChildOk(RunInChild(
      kProducer, {{"QTLTEST_LOG_LEVEL", "6"}},
      [](Producer& p) {
        Log log;
        // Set after load: no effect.
        setenv("QTLTEST_LOGGING", "1", 1);
        OpenChain(p);
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        // Only failure lines may appear, since no call lines are logged.
        for (const std::string& line : log.Next()) EXPECT_EQ(line.rfind("TLErr: ", 0), 0u) << line;
      },
      [] { unsetenv("QTLTEST_LOGGING"); }));
}

}  // namespace
}  // namespace QtlTest
