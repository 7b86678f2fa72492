// QuelmarTL.cti as consumers leave it: the demo consumer, which closes
// everything, calls GCCloseLib and unloads the library, a consumer that
// does the same twice and checks that after each GCCloseLib the producer
// holds no file descriptor (the memory files of its rings included), and a
// consumer that abandons a streaming device by unloading the library or by
// exiting. Each runs as a process of its own against an emulated sensor; in
// a sanitizer build that process reports at its exit whatever the producer
// left allocated (it is lost for good once the library is unloaded) or used
// after its end.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/support/ChildProcess.h"
#include "tools/sensor-emulator/EmuWholeSensor.h"
#include "tools/sensor-emulator/LoopbackLease.h"

namespace {

using namespace std::chrono_literals;
using QtlToolsTest::Outcome;
using QtlToolsTest::RunProcess;

// Far beyond what one run takes on a loaded machine under a sanitizer; only
// a hang reaches it.
constexpr auto kPatience = 120s;

struct Ending {
    const char* name;
    // The command line; ADDRESS and OUT stand for the sensor's address and a
    // scratch folder.
    std::vector<std::string> args;
};

TEST(ConsumerUnload, TheProducerLeavesNothingBehindHoweverTheConsumerEnds)
{
    const std::vector<Ending> endings = {
        {"closes everything, GCCloseLib, dlclose",
         {QTL_CONSUMER_PATH, "--ip", "ADDRESS", "--scans", "3", "--out", "OUT", QTL_CTI_PATH}},
        {"closes everything, GCCloseLib: no descriptor left, twice over",
         {QTL_UNLOAD_CONSUMER_PATH, QTL_CTI_PATH, "ADDRESS", "closelib"}},
        {"dlclose while streaming", {QTL_UNLOAD_CONSUMER_PATH, QTL_CTI_PATH, "ADDRESS", "unload"}},
        {"exit while streaming", {QTL_UNLOAD_CONSUMER_PATH, QTL_CTI_PATH, "ADDRESS", "exit"}},
    };
    LoopbackLease lease;
    ASSERT_TRUE(lease.Ok());
    char pattern[] = "/tmp/qtl_unload_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path scratch = pattern;

    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        Emu::EmuWholeSensor::Config config;
        config.address = lease.Address();
        config.width = 64;
        config.height = 48;
        config.rate = 50;
        Emu::EmuWholeSensor sensor(config);
        ASSERT_TRUE(sensor.Start()) << sensor.GetError();

        std::vector<std::string> args = ending.args;
        for (std::string& a : args) {
            if (a == "ADDRESS") a = lease.Address();
            if (a == "OUT") a = (scratch / "scans").string();
        }
        const Outcome outcome = RunProcess(args, scratch / "output.txt", kPatience);
        ASSERT_TRUE(outcome.ended) << "the consumer did not end\n" << outcome.output;
        const bool exitedWithZero = WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
        const bool reported = outcome.output.find("Sanitizer") != std::string::npos ||
                              outcome.output.find("runtime error") != std::string::npos;
        EXPECT_TRUE(exitedWithZero && !reported) << "wait status " << outcome.status << "\n" << outcome.output;
    }
    std::filesystem::remove_all(scratch);
}

}  // namespace
