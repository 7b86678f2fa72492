/*
 * Runs the iproute2 "ip" tool as a child process to create, configure and delete named network
 * namespaces, and moves a thread into one by opening its file under /run/netns and calling setns.
 * NetNamespace owns one namespace from construction to destruction and sends every configuration
 * step through RunProgram, keeping the output of a failed step as its error text. NetnsPair builds
 * two of these, joins them with a veth pair, adds addresses, brings both ends up and polls until
 * the consumer end reports carrier. The first NetNamespace in a process removes namespaces left by
 * dead processes before it creates its own.
 */
#include "tools/sensor-emulator/NetNamespace.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kPrefix = "qtl-";
constexpr const char* kNetnsDir = "/run/netns/";

} // namespace

// Namespaces are named kPrefix + pid + "-" + serial + "-" + tag; those of
// processes that are gone are left-overs of a crash.
void NetNamespace::RemoveLeftovers()
{
    DIR* dir = opendir(kNetnsDir);
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    // Names are collected first and deleted only after the directory is closed, so the listing is
    // complete before entries vanish.
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kPrefix, 0) != 0)
            continue;
        // For "qtl-1234-0-c" strtol stops at the dash and yields 1234; a name with no number after
        // the prefix yields 0 and is skipped.
        const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        // Signal 0 only probes the pid: ESRCH means no such process, while EPERM (alive but
        // another user's) keeps the namespace, as do this process's own.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : stale)
        RunProgram({"ip", "netns", "delete", name});
}

int RunProgram(const std::vector<std::string>& argv, std::string* output)
{
    if (argv.empty())
        return -1;
    // The pointers refer into argv's strings, which stay alive for the whole call.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and error both go to the write end; the original pipe
    // descriptors are O_CLOEXEC, so only these copies survive exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    // posix_spawnp looks the program up on PATH and returns an error number instead of setting
    // errno, which is why spawned goes to strerror below.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    if (output != nullptr)
        *output = spawned == 0 ? text : std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    // A child that was never started cannot be waited for.
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit status, so that case also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int MaskPrefixLength(const std::string& mask)
{
    in_addr address{};
    if (inet_pton(AF_INET, mask.c_str(), &address) != 1)
        return -1;
    const uint32_t bits = ntohl(address.s_addr);
    const int length = __builtin_popcount(bits);
    const uint32_t contiguous = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
    return bits == contiguous ? length : -1;
}

std::string NetNamespace::Unavailable()
{
    if (geteuid() != 0)
        return "network namespaces need root";
    std::string output;
    if (RunProgram({"ip", "-V"}, &output) != 0)
        return "the ip tool of iproute2 is missing: " + output;
    return std::string();
}

NetNamespace::NetNamespace(const std::string& tag)
{
    static std::once_flag swept;
    static std::atomic<int> serial{0};
    // The sweep runs once per process, before the first namespace is made, so it never sees
    // namespaces of this process as stale.
    std::call_once(swept, &NetNamespace::RemoveLeftovers);
    // The atomic serial keeps names unique when one process makes several namespaces, even from
    // different threads.
    name_ = kPrefix + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + tag;
    std::string output;
    if (RunProgram({"ip", "netns", "add", name_}, &output) != 0) {
        error_ = "ip netns add " + name_ + ": " + output;
        // An empty name marks the failure, so neither Ip, Run nor the destructor acts on a
        // namespace that does not exist.
        name_.clear();
        return;
    }
    // Ok() is true only when the loopback device inside the namespace came up as well.
    ok_ = Ip({"link", "set", "lo", "up"});
}

NetNamespace::~NetNamespace()
{
    if (!name_.empty())
        RunProgram({"ip", "netns", "delete", name_});
}

bool NetNamespace::Ip(const std::vector<std::string>& args)
{
    if (name_.empty())
        return false;
    // "ip -n NAME ..." runs the command against the namespace without moving this process into it.
    std::vector<std::string> argv{"ip", "-n", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    if (RunProgram(argv, &output) == 0)
        return true;
    error_ = "ip -n " + name_;
    for (const std::string& arg : args)
        error_ += " " + arg;
    error_ += ": " + output;
    return false;
}

bool NetNamespace::AddAddress(const std::string& cidr, const std::string& device, const std::string& label)
{
    if (label.empty())
        return Ip({"address", "add", cidr, "dev", device});
    return Ip({"address", "add", cidr, "dev", device, "label", label});
}

bool NetNamespace::RemoveAddress(const std::string& cidr, const std::string& device)
{
    return Ip({"address", "delete", cidr, "dev", device});
}

bool NetNamespace::Run(const std::function<void()>& fn) const
{
    if (name_.empty())
        return false;
    const int fd = ::open((kNetnsDir + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool entered = false;
    // A thread of its own: the namespace is a property of the thread, and
    // this one ends with fn.
    std::thread runner([&] {
        if (::setns(fd, CLONE_NEWNET) != 0)
            return;
        entered = true;
        fn();
    });
    runner.join();
    ::close(fd);
    return entered;
}

NetnsPair::NetnsPair(const Config& config)
{
    // Both members are already built here; when both failed, the consumer's error is reported.
    if (!consumer_.Ok() || !sensor_.Ok()) {
        error_ = consumer_.Ok() ? sensor_.GetError() : consumer_.GetError();
        return;
    }
    // Made inside the consumer namespace, so the host never sees the pair.
    const bool linked = consumer_.Ip({"link", "add", ConsumerDevice, "type", "veth", "peer", "name", SensorDevice,
                                      "netns", sensor_.Name()});
    if (!linked) {
        error_ = consumer_.GetError();
        return;
    }
    for (const std::string& cidr : config.consumerAddresses) {
        if (!consumer_.AddAddress(cidr, ConsumerDevice)) {
            error_ = consumer_.GetError();
            return;
        }
    }
    for (const std::string& cidr : config.sensorAddresses) {
        if (!sensor_.AddAddress(cidr, SensorDevice)) {
            error_ = sensor_.GetError();
            return;
        }
    }
    if (!consumer_.Ip({"link", "set", ConsumerDevice, "up"}) || !sensor_.Ip({"link", "set", SensorDevice, "up"})) {
        // Only the side that failed adds text, so the concatenation reads as one message.
        error_ = consumer_.GetError() + sensor_.GetError();
        return;
    }
    // A datagram sent before the link has its carrier is lost: wait for it
    // (bounded, against a hang).
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string output;
        RunProgram({"ip", "-n", consumer_.Name(), "-o", "link", "show", "dev", ConsumerDevice}, &output);
        if (output.find("LOWER_UP") != std::string::npos && output.find("state UP") != std::string::npos) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "the veth pair did not come up";
}
