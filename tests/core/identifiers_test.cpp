// Identifiers, URLs and path helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "api/GenTL.h"
#include "core/Identifiers.h"
#include "support/TestBranding.h"

using namespace GenTLCore;

namespace {

// The prefix is joined to the tag with no separator of its own, so an empty prefix leaves IDs
// starting with the bare tag, such as "_SYSTEM".
TEST(Identifiers, ProductAndDefaultFormats) {
  EXPECT_EQ(MakeDeviceId("X", "v", "m"), "_DEV_X");  // default branding: empty prefix and hooks
  EXPECT_EQ(MakeSystemId(), "_SYSTEM");

  auto* b = new qtltest::TestBranding();
  b->prefix = "QUELMARTL";
  // From here on the IDs carry b's prefix, as the cases below expect.
  qtltest::ScopedBranding scope(b);
  struct Case {
    std::string got, expected;
  };
  // Stream IDs put the index right after STM and the name after an underscore. Buffer IDs append
  // _BUF and the buffer number. Each known event type maps to a short code, and any other value,
  // such as 6 or -1, maps to "unknown".
  const Case cases[] = {
      {MakeSystemId(), "QUELMARTL_SYSTEM"},
      {MakeInterfaceId("X"), "QUELMARTL_ITF_X"},
      {MakeDeviceId("X", "v", "m"), "QUELMARTL_DEV_X"},
      {MakeStreamId("N", "0"), "QUELMARTL_STM0_N"},
      {MakeBufferId("N", "0", 3), "QUELMARTL_STM0_N_BUF3"},
      {MakeRemoteDevicePortId("X"), "QUELMARTL_RMT_X"},
      {MakeEventId(EVENT_ERROR), "QUELMARTL_EVTerr"},
      {MakeEventId(EVENT_NEW_BUFFER), "QUELMARTL_EVTnewbuf"},
      {MakeEventId(EVENT_FEATURE_INVALIDATE), "QUELMARTL_EVTftrinv"},
      {MakeEventId(EVENT_FEATURE_CHANGE), "QUELMARTL_EVTftrchn"},
      {MakeEventId(EVENT_REMOTE_DEVICE), "QUELMARTL_EVTrmtdev"},
      {MakeEventId(EVENT_MODULE), "QUELMARTL_EVTmod"},
      {MakeEventId(6), "QUELMARTL_EVTunknown"},
      {MakeEventId(-1), "QUELMARTL_EVTunknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // The device-ID hook wins; the remote port keeps the tag's identifier.
  b->devicePortId = "192.0.2.7";
  // Setting the hook on the installed branding changes the result without installing it again, so
  // MakeDeviceId reads the hook on each call.
  EXPECT_EQ(MakeDeviceId("X", "v", "m"), "192.0.2.7");
  EXPECT_EQ(MakeRemoteDevicePortId("X"), "QUELMARTL_RMT_X");
}

TEST(Identifiers, LocalUrl) {
  // The URL is local:name;address;size, with address and size in lowercase hex without padding.
  // 4096 bytes of contents give 1000, 10 bytes give a, and an empty string with address zero gives
  // 0 for both fields.
  EXPECT_EQ(MakeLocalUrl("a.xml", std::string(4096, 'x'), 0xF0000000u), "local:a.xml;f0000000;1000");
  EXPECT_EQ(MakeLocalUrl("b.xml", "", 0), "local:b.xml;0;0");
  EXPECT_EQ(MakeLocalUrl("c.xml", std::string(10, 'x'), 0xFFFFFFFFFFFFFFFFu),
            "local:c.xml;ffffffffffffffff;a");
}

TEST(Identifiers, DirectProbeIds) {
  // The marker is read once per process: install the product's before the
  // first use.
  auto* b = new qtltest::TestBranding();
  b->marker = '#';
  qtltest::ScopedBranding scope(b);
  struct Case {
    const char* id;
    bool direct;
    const char* key;
    const char* value;
  };
  // An ID is direct when it starts with the marker. The key runs up to the next marker and the
  // value is everything after it, later markers included, so "#a#b#c" splits into a and b#c. With
  // no second marker ("#ip", "#") both parts come out empty.
  const Case cases[] = {
      {"#ip#10.1.2.3", true, "ip", "10.1.2.3"}, {"#ip", true, "", ""},  {"ip#x", false, "", ""},
      {"##v", true, "", "v"},                    {"#a#b#c", true, "a", "b#c"}, {"", false, "", ""},
      {"#", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsDirectProbeId(c.id), c.direct);
    // Both outputs are seeded with "old" to show that SplitDirectProbeId overwrites them on every
    // input, even for non-direct IDs.
    std::string key = "old", value = "old";
    SplitDirectProbeId(c.id, key, value);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }
}

TEST(Identifiers, FileNameFromPath) {
  // Slash and backslash both count as separators, whichever comes last. A trailing separator
  // yields an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/x/lib.so", "lib.so"}, {"C:\\dir\\lib.so", "lib.so"}, {"lib.so", "lib.so"},
      {"/opt/x/", ""},             {"", ""},                       {"a/b\\c", "c"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(GetFileNameFromPath(path), name) << path;
}

TEST(Identifiers, ToLowerTakesBytesAsUnsigned) {
  EXPECT_EQ(ToLower("AbC-9"), "abc-9");
  // Bytes above 127 (from the network) pass through unchanged.
  const std::string high("\xC3\x84Z\xFF", 4);
  EXPECT_EQ(ToLower(high), std::string("\xC3\x84z\xFF", 4));
}

TEST(Identifiers, SleepMsClampsInsteadOfWrapping) {
  const auto t0 = std::chrono::steady_clock::now();
  // Negative and zero durations must return at once, so only the 20 ms call adds measurable delay.
  SleepMs(-5);
  SleepMs(0);
  SleepMs(20);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // A wrapped -5 would sleep for weeks: the test's time-out reports that.
  EXPECT_GE(ms, 20);
  // The test also requires a little-endian host.
  EXPECT_TRUE(IsLittleEndianHost());
}

// The path reported from inside the loaded object must match realpath of the real file, with the
// symlink and the ".." part resolved.
TEST(Identifiers, ProducerPathIsTheCanonicalPathOfTheLoadedObject) {
  char dir[] = "/tmp/qtl-path-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/probe-link.so";
  ASSERT_EQ(symlink(QTL_PATH_PROBE, link.c_str()), 0);
  // Load through the link and a relative part.
  const std::string viaLink = std::string(dir) + "/../" + (std::string(dir).substr(5)) + "/probe-link.so";
  // RTLD_LOCAL keeps the object's symbols out of the global namespace, so the probe has to be
  // looked up through h.
  void* h = dlopen(viaLink.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(h, nullptr) << dlerror();
  auto probe = reinterpret_cast<void (*)(char*, size_t)>(dlsym(h, "qtl_probe_path"));
  ASSERT_NE(probe, nullptr);
  // The buffer is zero-initialized, so a probe that writes nothing compares as an empty string.
  char got[PATH_MAX + 1] = {};
  probe(got, sizeof got);
  char expected[PATH_MAX + 1];
  ASSERT_NE(realpath(QTL_PATH_PROBE, expected), nullptr);
  EXPECT_STREQ(got, expected);
  dlclose(h);
  unlink(link.c_str());
  rmdir(dir);
}

}  // namespace
