/*
 * Tests the network-namespace helpers. NetnsPair creates a consumer and a sensor namespace, runs
 * callbacks inside each and can add addresses under a label. The tests check that each namespace
 * sees only its own interfaces and that the namespaces are gone once the pair is destroyed.
 * RemoveLeftovers must delete namespaces named after an ended process and keep those of the
 * running one. MaskPrefixLength turns a dotted mask into a prefix length, or -1.
 */
#include <cstring>
#include <set>

#include <ifaddrs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/NetnsGate.h"
#include "tools/sensor-emulator/NetNamespace.h"

namespace {

// Named namespaces made by ip netns appear as files under /run/netns, so stat tells whether one
// exists.
bool Exists(const std::string& name)
{
    struct stat st;
    return ::stat(("/run/netns/" + name).c_str(), &st) == 0;
}

// Interface names with an IPv4 address, as the calling thread sees them.
std::set<std::string> Ipv4Interfaces()
{
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return names;
    // Only AF_INET entries count; the set folds an interface that has several addresses into one
    // name.
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
            names.insert(entry->ifa_name);
    }
    // Names are copied into std::string before the list is freed, since ifa_name points into it.
    freeifaddrs(list);
    return names;
}

} // namespace

TEST(NetNamespace, PairIsolatesAndIsRemoved)
{
    QTL_REQUIRE_NETNS();
    std::string consumerName;
    std::string sensorName;
    {
        // The inner block ends the pair's lifetime, so the checks after it see whether destruction
        // removed both namespaces.
        NetnsPair rig;
        ASSERT_TRUE(rig.Ok()) << rig.GetError();
        consumerName = rig.Consumer().Name();
        sensorName = rig.Sensor().Name();
        EXPECT_TRUE(Exists(consumerName));
        std::set<std::string> seen;
        ASSERT_TRUE(rig.Consumer().Run([&] { seen = Ipv4Interfaces(); }));
        EXPECT_EQ(seen, (std::set<std::string>{"lo", NetnsPair::ConsumerDevice}));
        // The label "lo:1" makes the added address show up under its own name in getifaddrs.
        ASSERT_TRUE(rig.Sensor().AddAddress("198.51.100.9/32", "lo", "lo:1")) << rig.Sensor().GetError();
        ASSERT_TRUE(rig.Sensor().Run([&] { seen = Ipv4Interfaces(); }));
        EXPECT_EQ(seen, (std::set<std::string>{"lo", "lo:1", NetnsPair::SensorDevice}));
        // The host's view is unchanged.
        EXPECT_EQ(Ipv4Interfaces().count(NetnsPair::ConsumerDevice), 0u);
    }
    EXPECT_FALSE(Exists(consumerName));
    EXPECT_FALSE(Exists(sensorName));
}

TEST(NetNamespace, LeftoversOfDeadProcessesAreRemoved)
{
    QTL_REQUIRE_NETNS();
    // The child exits at once and is reaped, so its pid names a process that has ended.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // Names follow qtl-<pid>-<number>-<tag>; only the pid decides whether RemoveLeftovers deletes
    // them.
    const std::string dead = "qtl-" + std::to_string(child) + "-0-left";
    const std::string alive = "qtl-" + std::to_string(getpid()) + "-999-kept";
    ASSERT_EQ(RunProgram({"ip", "netns", "add", dead}), 0);
    ASSERT_EQ(RunProgram({"ip", "netns", "add", alive}), 0);
    NetNamespace::RemoveLeftovers();
    EXPECT_FALSE(Exists(dead));
    EXPECT_TRUE(Exists(alive));
    // Cleanup runs for both names; the dead one may already be gone, and the result is ignored.
    RunProgram({"ip", "netns", "delete", alive});
    RunProgram({"ip", "netns", "delete", dead});
}

TEST(NetNamespace, MaskPrefixLengths)
{
    // A contiguous run of leading one bits gives its length; a non-contiguous mask or text that is
    // not an address gives -1.
    EXPECT_EQ(MaskPrefixLength("255.255.255.0"), 24);
    EXPECT_EQ(MaskPrefixLength("255.255.255.255"), 32);
    EXPECT_EQ(MaskPrefixLength("0.0.0.0"), 0);
    EXPECT_EQ(MaskPrefixLength("255.0.255.0"), -1);
    EXPECT_EQ(MaskPrefixLength("mask"), -1);
}
