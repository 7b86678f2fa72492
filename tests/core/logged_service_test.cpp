// The logging service layer in front of a stand-in service: the two lines
// per call, the level gate, results passed through unchanged, and output
// buffers read no further than the consumer's size even when the wrapped
// service reports a larger one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/GenTLSrvLogged.h"
#include "core/TLLogMessage.h"
#include "support/StderrCapture.h"

using namespace GenTLCore;

namespace {

// Answers every call with `result` and counts the calls.
class StandInService : public GenTLSrv {
public:
#define QTL_STAND_IN(name, params, args) \
  GC_ERROR name params override {        \
    ++calls;                             \
    lastCall = #name;                    \
    return result;                       \
  }
  QTL_GENTL_FUNCTIONS(QTL_STAND_IN)
#undef QTL_STAND_IN

  GC_ERROR result = GC_ERR_SUCCESS;
  int calls = 0;
  std::string lastCall;
};

// The texts of the "TLCall" lines in `captured`; any other line is kept
// whole, prefixed with "other: ".
std::vector<std::string> CallLines(const std::string& captured) {
  static const std::regex head(R"(^TLCall {6}Info {4} *\d+ +\d+ {4}(.*)$)");
  std::vector<std::string> lines;
  std::istringstream in(captured);
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_match(line, match, head)) {
      lines.push_back(match[1]);
    } else {
      lines.push_back("other: " + line);
    }
  }
  return lines;
}

class LoggedServiceTest : public ::testing::Test {
protected:
  void SetUp() override { CurrentLogLevel = 4; }
  void TearDown() override { CurrentLogLevel = 0; }
};

// Calls a member with every argument value-initialised (null pointers,
// zeros): the layer must print such calls without following a pointer.
template <class... A>
GC_ERROR CallWithNulls(GenTLSrv& service, GC_ERROR (GenTLSrv::*function)(A...)) {
  return (service.*function)(A{}...);
}

TEST_F(LoggedServiceTest, EveryCallWritesOneCallAndOneResultLineFromLevelInfo) {
  struct Entry {
    const char* name;
    GC_ERROR (*call)(GenTLSrv&);
  };
  const Entry entries[] = {
#define QTL_ENTRY(name, params, args) {#name, [](GenTLSrv& s) { return CallWithNulls(s, &GenTLSrv::name); }},
      QTL_GENTL_FUNCTIONS(QTL_ENTRY)
#undef QTL_ENTRY
  };
  ASSERT_EQ(std::size(entries), 64u);

  StandInService direct;
  GenTLSrvLogged logged(direct);
  for (uint64_t level : {0u, 3u, 4u, 6u}) {
    CurrentLogLevel = level;
    for (const Entry& entry : entries) {
      SCOPED_TRACE(std::string(entry.name) + " at level " + std::to_string(level));
      direct.calls = 0;
      direct.result = GC_ERR_INVALID_PARAMETER;
      qtltest::StderrCapture capture;
      EXPECT_EQ(entry.call(logged), GC_ERR_INVALID_PARAMETER);
      const std::vector<std::string> lines = CallLines(capture.Take());
      EXPECT_EQ(direct.calls, 1);
      EXPECT_EQ(direct.lastCall, entry.name);
      if (level < 4) {
        EXPECT_TRUE(lines.empty());
        continue;
      }
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].rfind(std::string("Called ") + entry.name + " (", 0), 0u) << lines[0];
      EXPECT_EQ(lines[0].back(), ')') << lines[0];
      EXPECT_EQ(lines[1].rfind("...returned -1009 [GC_ERR_INVALID_PARAMETER]", 0), 0u) << lines[1];
    }
  }
}

TEST_F(LoggedServiceTest, LinesOfCallsWithoutArgumentsOrOutputs) {
  StandInService direct;
  GenTLSrvLogged logged(direct);
  qtltest::StderrCapture capture;
  direct.result = -1;
  EXPECT_EQ(logged.GCInitLib(), -1);
  direct.result = GC_ERR_SUCCESS;
  EXPECT_EQ(logged.EventKill(reinterpret_cast<void*>(0x10)), GC_ERR_SUCCESS);
  const std::vector<std::string> expected = {
      "Called GCInitLib ()",
      "...returned -1 [Unknown]",
      "Called EventKill (hEvent=0x10)",
      "...returned 0 [GC_ERR_SUCCESS]",
  };
  EXPECT_EQ(CallLines(capture.Take()), expected);
}

// Claims more than the consumer gave, as a faulty module might. Outputs of
// a call that answered success are read within what the consumer gave;
// those of a refused call are not read at all.
class OverclaimingService : public StandInService {
public:
  GC_ERROR GCReadPort(PORT_HANDLE, uint64_t, void* pBuffer, size_t* piSize) override {
    std::memset(pBuffer, 0x11, *piSize);
    *piSize = 4096;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR GCGetPortInfo(PORT_HANDLE, PORT_INFO_CMD, INFO_DATATYPE* piType, void*, size_t* piSize) override {
    *piType = INFO_DATATYPE_UINT64;
    *piSize = 8;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) override {
    *piErrorCode = GC_ERR_IO;
    std::memset(sErrText, 'e', *piSize);
    *piSize = 500;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR EventGetData(EVENT_HANDLE, void* pBuffer, size_t* piSize, uint64_t) override {
    std::memset(pBuffer, 0x22, *piSize);
    *piSize = 64;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR GCReadPortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t* piNumEntries) override {
    *piNumEntries = 1000;
    return GC_ERR_IO;
  }
  GC_ERROR DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t* piNumChunks) override {
    *piNumChunks = 7;
    return GC_ERR_SUCCESS;
  }
};

TEST_F(LoggedServiceTest, OutputsAreReadOnlyAsFarAsTheConsumerGave) {
  OverclaimingService direct;
  GenTLSrvLogged logged(direct);
  void* const port = reinterpret_cast<void*>(0x20);
  // Heap blocks of exactly the consumer's size: a longer read is caught.
  auto four = std::make_unique<uint8_t[]>(4);
  auto text = std::make_unique<char[]>(3);
  auto entries = std::make_unique<PORT_REGISTER_STACK_ENTRY[]>(0);
  auto chunk = std::make_unique<SINGLE_CHUNK_DATA[]>(1);
  std::memset(chunk.get(), 0x33, sizeof(SINGLE_CHUNK_DATA));

  qtltest::StderrCapture capture;
  size_t size = 4;
  EXPECT_EQ(logged.GCReadPort(port, 0x1c, four.get(), &size), GC_ERR_SUCCESS);
  INFO_DATATYPE type = 0;
  size = 4;
  EXPECT_EQ(logged.GCGetPortInfo(port, PORT_INFO_VERSION, &type, four.get(), &size), GC_ERR_BUFFER_TOO_SMALL);
  GC_ERROR code = 0;
  size = 3;
  EXPECT_EQ(logged.GCGetLastError(&code, text.get(), &size), GC_ERR_SUCCESS);
  size = 4;
  EXPECT_EQ(logged.EventGetData(port, four.get(), &size, 5), GC_ERR_SUCCESS);
  size = 0;
  EXPECT_EQ(logged.GCReadPortStacked(port, entries.get(), &size), GC_ERR_IO);
  size = 1;
  EXPECT_EQ(logged.DSGetBufferChunkData(port, port, chunk.get(), &size), GC_ERR_SUCCESS);

  const std::vector<std::string> lines = CallLines(capture.Take());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], "...returned 0 [GC_ERR_SUCCESS], *pBuffer={ 11 11 11 11 } [286331153U, 286331153S], "
                      "*piSize=4096");
  EXPECT_NE(lines[2].find("Called GCGetPortInfo (hPort=0x20, iInfoCmd=11 [PORT_INFO_VERSION], piType=0x"), std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3], "...returned -1016 [GC_ERR_BUFFER_TOO_SMALL], *piType=8 [INFO_DATATYPE_UINT64], "
                      "*pBuffer={ not written }, *piSize=8");
  EXPECT_EQ(lines[5], "...returned 0 [GC_ERR_SUCCESS], *piErrorCode=-1010 [GC_ERR_IO], *sErrText=eee");
  EXPECT_EQ(lines[7], "...returned 0 [GC_ERR_SUCCESS], *pBuffer={ 22 22 22 22 }, *piSize=64");
  EXPECT_EQ(lines[9], "...returned -1010 [GC_ERR_IO], *pEntries={ }, *piNumEntries=1000");
  EXPECT_EQ(lines[11], "...returned 0 [GC_ERR_SUCCESS], *pChunkData={ 33 33 33 33 33 33 33 33 ... }, "
                       "*piNumChunks=7");
}

}  // namespace
