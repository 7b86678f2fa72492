// The get-info value writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/InfoWriters.h"
#include "core/TLSControl.h"
#include "support/TestBranding.h"

using namespace GenTLCore;

namespace {

// These are the texts the writers store as last error. kNumSize is for a missing size pointer in
// numeric writers, kSize is for string and buffer writers, and kType is for a missing type
// pointer.
const char kNumSize[] = "Invalid buffer size pointer in a get-info function.";
const char kSize[] = "Output buffer size pointer set to NULL in a get-info function.";
const char kType[] = "Pointer for datatype value set to NULL in a get-info function.";

// Reads this thread's last-error record. The assertion fails if no record can be read.
void ExpectLastError(int32_t code, const std::string& text) {
  LastErrorRecord r;
  ASSERT_TRUE(GetLastError(r));
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(r.text, text);
}

// Each numeric writer goes through the same steps: an exact and a larger buffer, a size query with
// a null buffer, a buffer one byte short, and null type or size pointers.
TEST(InfoWriters, NumericSizesTypesAndChecks) {
  struct Writer {
    const char* name;
    GC_ERROR (*write)(INFO_DATATYPE*, void*, size_t*);
    INFO_DATATYPE type;
    size_t size;
    uint64_t expected;  // the written bytes as a little-endian number
  };
  // It is static because the captureless lambdas, which must convert to plain function pointers,
  // cannot capture a local variable.
  static int anchor;
  // SizeT and Ptr are expected to take 8 bytes, so these cases assume a 64-bit build.
  const Writer writers[] = {
      {"Int32", [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoInt32(t, b, s, -2); },
       INFO_DATATYPE_INT32, 4, 0xFFFFFFFEu},
      {"UInt32", [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoUInt32(t, b, s, 7u); },
       INFO_DATATYPE_UINT32, 4, 7},
      {"UInt64",
       [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoUInt64(t, b, s, 0x0102030405060708u); },
       INFO_DATATYPE_UINT64, 8, 0x0102030405060708u},
      {"Bool8", [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoBool8(t, b, s, true); },
       INFO_DATATYPE_BOOL8, 1, 1},
      {"SizeT", [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoSizeT(t, b, s, 4096); },
       INFO_DATATYPE_SIZET, 8, 4096},
      {"Ptr", [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoPtr(t, b, s, &anchor); },
       INFO_DATATYPE_PTR, 8, reinterpret_cast<uintptr_t>(&anchor)},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    unsigned char buf[16];
    // -1 is none of the expected types, so a writer that leaves the type untouched is caught.
    INFO_DATATYPE type = -1;
    // Exact fit; a larger buffer reports the value's size, not the buffer's.
    for (size_t given : {w.size, sizeof buf}) {
      // The 0xAA fill marks bytes the writer must not touch.
      std::memset(buf, 0xAA, sizeof buf);
      size_t size = given;
      ASSERT_EQ(w.write(&type, buf, &size), GC_ERR_SUCCESS);
      EXPECT_EQ(type, w.type);
      EXPECT_EQ(size, w.size);
      uint64_t v = 0;
      // Copying into a zeroed uint64_t and comparing it as a number relies on little-endian order.
      // For example, Int32 -2 reads back as 0xFFFFFFFE.
      std::memcpy(&v, buf, w.size);
      EXPECT_EQ(v, w.expected);
      EXPECT_EQ(buf[w.size], 0xAA);  // nothing written beyond the value
    }
    // Size query.
    size_t size = 0;
    type = -1;
    ASSERT_EQ(w.write(&type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, w.type);
    EXPECT_EQ(size, w.size);
    // Too small: nothing written, size left as given.
    std::memset(buf, 0xAA, sizeof buf);
    // One byte short. For Bool8 this means size 0 with a non-null buffer, which must count as too
    // small rather than as a size query.
    size = w.size - 1;
    type = -1;
    EXPECT_EQ(w.write(&type, buf, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, w.size - 1);
    // On failure the type is not reported either.
    EXPECT_EQ(type, -1);
    EXPECT_EQ(buf[0], 0xAA);
    ExpectLastError(GC_ERR_BUFFER_TOO_SMALL,
                    "A buffer passed to the get-info function is too small to hold given numeric value.");
    // Missing pointers.
    size = 16;
    EXPECT_EQ(w.write(nullptr, buf, &size), GC_ERR_INVALID_PARAMETER);
    ExpectLastError(GC_ERR_INVALID_PARAMETER, kType);
    EXPECT_EQ(w.write(&type, buf, nullptr), GC_ERR_INVALID_PARAMETER);
    ExpectLastError(GC_ERR_INVALID_PARAMETER, kNumSize);
    // None of the failing calls wrote into the buffer.
    EXPECT_EQ(buf[0], 0xAA);
  }
}

// With relaxed checks a null type pointer is tolerated and a null size pointer skips the size
// check. A null buffer together with a null size still fails, and strings still require the size
// pointer.
TEST(InfoWriters, RelaxedChecksTolerateMissingTypeAndSize) {
  auto* b = new qtltest::TestBranding();
  b->relaxed = true;
  qtltest::ScopedBranding scope(b);
  uint32_t v = 0;
  size_t size = 4;
  EXPECT_EQ(WriteInfoUInt32(nullptr, &v, &size, 9u), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 9u);
  INFO_DATATYPE type = 0;
  EXPECT_EQ(WriteInfoUInt32(&type, &v, nullptr, 10u), GC_ERR_SUCCESS);  // no size check
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(type, 0);  // nothing else reported
  EXPECT_EQ(WriteInfoUInt32(&type, nullptr, nullptr, 1u), GC_ERR_INVALID_PARAMETER);
  char text[8];
  // size is still 4 from above, enough for "ab" and its terminator.
  EXPECT_EQ(WriteInfoString(nullptr, text, &size, "ab"), GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(WriteInfoString(&type, text, nullptr, "ab"), GC_ERR_INVALID_PARAMETER);
}

TEST(InfoWriters, StringsBuffersAndIdStrings) {
  INFO_DATATYPE type = -1;
  char buf[100];
  size_t size = sizeof buf;
  ASSERT_EQ(WriteInfoString(&type, buf, &size, "abc"), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_STRING);
  // String sizes count the terminating NUL, so "abc" needs 4.
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buf, "abc");

  size = 0;
  ASSERT_EQ(WriteInfoString(&type, nullptr, &size, "abc"), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 4u);

  size = 1;
  std::memset(buf, 'z', sizeof buf);
  // An empty string fits in one byte, and only that byte is written.
  ASSERT_EQ(WriteInfoString(&type, buf, &size, ""), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'z');

  size = 3;
  EXPECT_EQ(WriteInfoString(&type, buf, &size, "abc"), GC_ERR_BUFFER_TOO_SMALL);
  // When too small, the writer leaves size as given instead of reporting the 4 bytes needed.
  EXPECT_EQ(size, 3u);
  ExpectLastError(GC_ERR_BUFFER_TOO_SMALL,
                  "A buffer passed to the get-info function is too small to hold given string value.");

  // An embedded NUL: copied up to it, the whole length still counted.
  const std::string embedded("ab\0cd", 5);
  size = sizeof buf;
  std::memset(buf, 'z', sizeof buf);
  ASSERT_EQ(WriteInfoString(&type, buf, &size, embedded), GC_ERR_SUCCESS);
  // The size is the std::string's length of 5 plus the terminator.
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(buf[3], 'z');

  // The buffer writer reports exactly the data length, 20, with no terminator added.
  const unsigned char digest[20] = {1, 2, 3};
  unsigned char out[20] = {};
  size = sizeof out;
  ASSERT_EQ(WriteInfoBuffer(&type, out, &size, digest, sizeof digest), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(std::memcmp(out, digest, 20), 0);
  size = 19;
  EXPECT_EQ(WriteInfoBuffer(&type, out, &size, digest, sizeof digest), GC_ERR_BUFFER_TOO_SMALL);
  ExpectLastError(GC_ERR_BUFFER_TOO_SMALL,
                  "A buffer passed to the get-info function is too small to hold given buffer data.");

  EXPECT_EQ(WriteInfoString(nullptr, buf, &size, "abc"), GC_ERR_INVALID_PARAMETER);
  ExpectLastError(GC_ERR_INVALID_PARAMETER, kType);
  // String and buffer writers report a null size pointer with kSize, not with the numeric writers'
  // kNumSize.
  EXPECT_EQ(WriteInfoString(&type, buf, nullptr, "abc"), GC_ERR_INVALID_PARAMETER);
  ExpectLastError(GC_ERR_INVALID_PARAMETER, kSize);
  EXPECT_EQ(WriteInfoBuffer(&type, out, nullptr, digest, 20), GC_ERR_INVALID_PARAMETER);
  ExpectLastError(GC_ERR_INVALID_PARAMETER, kSize);

  // Identifier strings.
  size = 0;
  // WriteStringBuffer has no type output. A null buffer makes it a size query, giving 16
  // characters plus the terminator, which is 17.
  ASSERT_EQ(WriteStringBuffer(nullptr, &size, "QUELMARTL_SYSTEM"), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 17u);
  ASSERT_EQ(WriteStringBuffer(buf, &size, "QUELMARTL_SYSTEM"), GC_ERR_SUCCESS);
  EXPECT_STREQ(buf, "QUELMARTL_SYSTEM");
  // A size of 16 is one byte short, and it is left unchanged.
  size = 16;
  EXPECT_EQ(WriteStringBuffer(buf, &size, "QUELMARTL_SYSTEM"), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 16u);
  ExpectLastError(GC_ERR_BUFFER_TOO_SMALL,
                  "A string buffer passed to the function is too small to hold given string value.");
  EXPECT_EQ(WriteStringBuffer(buf, nullptr, "x"), GC_ERR_INVALID_PARAMETER);
  ExpectLastError(GC_ERR_INVALID_PARAMETER, kSize);
}

}  // namespace
