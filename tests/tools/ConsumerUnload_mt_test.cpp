// QuelmarTL.cti as consumers leave it: the demo consumer, which closes
// everything, calls GCCloseLib and unloads the library, and a consumer that
// abandons a streaming device by unloading the library or by exiting. Each
// runs as a process of its own against an emulated sensor; in a sanitizer
// build that process reports at its exit whatever the producer left
// allocated (it is lost for good once the library is unloaded) or used after
// its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/sensor-emulator/EmuWholeSensor.h"
#include "tools/sensor-emulator/LoopbackLease.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Far beyond what one run takes on a loaded machine under a sanitizer; only
// a hang reaches it.
constexpr auto kPatience = 120s;

struct Outcome {
    bool ended = false;
    int status = 0;
    std::string output;  // standard output and error
};

// Runs args[0] with its output in a file; kills it when it hangs.
Outcome RunProcess(std::vector<std::string> args, const std::filesystem::path& log)
{
    Outcome outcome;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        outcome.output = "cannot start " + args[0];
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!outcome.ended && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &outcome.status, WNOHANG) == pid)
            outcome.ended = true;
        else
            std::this_thread::sleep_for(10ms);
    }
    if (!outcome.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &outcome.status, 0);
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    outcome.output = text.str();
    return outcome;
}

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
        const Outcome outcome = RunProcess(args, scratch / "output.txt");
        ASSERT_TRUE(outcome.ended) << "the consumer did not end\n" << outcome.output;
        const bool exitedWithZero = WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
        const bool reported = outcome.output.find("Sanitizer") != std::string::npos ||
                              outcome.output.find("runtime error") != std::string::npos;
        EXPECT_TRUE(exitedWithZero && !reported) << "wait status " << outcome.status << "\n" << outcome.output;
    }
    std::filesystem::remove_all(scratch);
}

}  // namespace
