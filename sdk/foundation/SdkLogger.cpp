/*
 * Writes timestamped, levelled log lines for the whole process to an optional file and to standard
 * output, behind one mutex. Configure finds the temporary directory and makes or checks two nested
 * folders owned by the current user. On the first run it writes a default configuration with
 * everything off; on later runs it reads that configuration, opens the requested log file and may
 * switch the terminal on. Log filters by the atomic threshold, formats once and writes to both
 * targets.
 */
#include "sdk/foundation/SdkLogger.h"

#include "sdk/foundation/ReleasableInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSdkVersion = "1.0.0";
constexpr const char* kConfigName = "QuelmarDebug.txt";

struct LevelStyle {
    const char* name;
    const char* colour;
};

// Indexed by level, from 0 for error to 3 for debug; the colour strings are terminal escape
// sequences.
constexpr LevelStyle kLevels[] = {
    {"ERROR", "\033[31m"},
    {"WARN", "\033[33m"},
    {"INFO", "\033[34m"},
    {"DEBUG", "\033[32m"},
};

bool LocalTime(std::time_t t, std::tm& out)
{
    return localtime_r(&t, &out) != nullptr;
}

// The folders below the temporary directory are shared with other local
// users: only a real directory owned by us is used.
bool IsPrivateDir(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

enum class DirState { Missing, Usable, Refused };

DirState Examine(const std::string& path)
{
    struct stat st;
    // lstat does not follow a final symbolic link, so a link at the path is refused; any error
    // other than a missing entry also refuses.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? DirState::Missing : DirState::Refused;
    return IsPrivateDir(st) ? DirState::Usable : DirState::Refused;
}

bool IsRegularOwnFile(int fd)
{
    struct stat st;
    // Tests the opened descriptor itself, so the file checked is the one that will be read or
    // written, whatever the path names later.
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried and a partial write continues from where it
        // stopped; a zero or failed write gives up with false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, std::string& text)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

// A configured name is taken relative to the log folder; it must not lead
// out of it.
bool IsSafeFileName(const std::string& name)
{
    // Rejects '/' or '..' anywhere in the name, so "a..log" is refused as well.
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

constinit ReleasableInstance<SdkLogger> g_logger;

} // namespace

SdkLogger& SdkLogger::Instance()
{
    return g_logger.Get([] { return new SdkLogger; });
}

void SdkLogger::ReleaseInstance()
{
    g_logger.Release();
}

SdkLogger::~SdkLogger()
{
    CloseLogFile();
}

void SdkLogger::Log(int32_t level, const char* format, ...)
{
    // Unlocked test first, so a level above the threshold never takes the mutex; the range test
    // after it keeps kLevels[level] valid.
    if (threshold_.load(std::memory_order_relaxed) < level)
        return;
    if (level < 0 || level > LevelDebug || format == nullptr)
        return;

    std::lock_guard<std::mutex> guard(mutex_);
    const bool toTerminal = !terminalOff_.load(std::memory_order_relaxed);
    // Nothing to write to: skip the formatting, which for a whole database
    // upload or a line per scan would otherwise cost every caller.
    if (file_ == nullptr && !toTerminal)
        return;
    const std::string time = GetTimeText();

    va_list args;
    va_start(args, format);
    va_list measure;
    // vsnprintf consumes a va_list, so the measuring pass uses a copy and the real pass still has
    // the original.
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A zero length, which is an empty message, writes nothing; a negative result means formatting
    // failed.
    if (length <= 0) {
        va_end(args);
        return;
    }
    std::vector<char> message(static_cast<size_t>(length) + 1);
    vsnprintf(message.data(), message.size(), format, args);
    va_end(args);

    const LevelStyle& style = kLevels[level];
    if (file_ != nullptr) {
        std::fprintf(file_, "%s [%s]: %s\r\n", time.c_str(), style.name, message.data());
        // Flushed after each line so the file holds every line written so far.
        std::fflush(file_);
    }
    if (toTerminal) {
        std::fprintf(stdout, "%s %s [%s]\033[0m: %s\r\n", time.c_str(), style.colour, style.name, message.data());
        std::fflush(stdout);
    }
}

void SdkLogger::LogError(const std::string& text) { Log(LevelError, "%s", text.c_str()); }
void SdkLogger::LogWarning(const std::string& text) { Log(LevelWarn, "%s", text.c_str()); }
void SdkLogger::LogInfo(const std::string& text) { Log(LevelInfo, "%s", text.c_str()); }
void SdkLogger::LogDebug(const std::string& text) { Log(LevelDebug, "%s", text.c_str()); }

bool SdkLogger::OpenLogFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // O_NOFOLLOW refuses a symbolic link as the final component, a new file gets owner-only
    // permissions, and O_APPEND puts every write at the end.
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (!IsRegularOwnFile(fd)) {
        close(fd);
        return false;
    }
    // On success the FILE owns the descriptor and fclose closes it later; only the failure path
    // closes fd directly.
    file_ = fdopen(fd, "a+");
    if (file_ == nullptr) {
        close(fd);
        return false;
    }
    std::fprintf(file_, "DLL VERSION: %s\n", kSdkVersion);
    return true;
}

void SdkLogger::CloseLogFile()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool SdkLogger::IsLogFileOpen() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return file_ != nullptr;
}

void SdkLogger::SetLevel(int32_t threshold) { threshold_.store(threshold, std::memory_order_relaxed); }
int32_t SdkLogger::GetLevel() const { return threshold_.load(std::memory_order_relaxed); }
void SdkLogger::SetTerminalOutput(bool enable) { terminalOff_.store(!enable, std::memory_order_relaxed); }
bool SdkLogger::IsTerminalOutputOn() const { return !terminalOff_.load(std::memory_order_relaxed); }

std::string SdkLogger::GetTimeText()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::tm tm{};
    if (!LocalTime(system_clock::to_time_t(now), tm))
        return "00:00:00.000";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03u", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<unsigned>(((ms % 1000) + 1000) % 1000));
    return buf;
}

std::string SdkLogger::FormatLocalTime(const std::string& pattern)
{
    std::tm tm{};
    if (!LocalTime(std::time(nullptr), tm))
        return {};
    char buf[256];
    // strftime returns 0 when the result does not fit in 256 bytes, which yields an empty string.
    size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
    return std::string(buf, n);
}

std::string SdkLogger::GetTemporaryDirectory()
{
    std::error_code ec;
    auto path = std::filesystem::temp_directory_path(ec);
    if (ec)
        return {};
    return path.string();
}

void SdkLogger::Configure(const char* address)
{
    const std::string sensor = address != nullptr ? address : "";
    const std::string minute = FormatLocalTime("%Y-%m-%d_%H-%M");

    std::string folder = GetTemporaryDirectory();
    if (!folder.empty())
        std::printf("Read path for logging: %s\n", folder.c_str());
    {
        struct stat st;
        // An undeterminable temporary directory, or one that cannot be stat'ed, stops
        // configuration with nothing enabled.
        if (folder.empty() || stat(folder.c_str(), &st) != 0) {
            std::printf("Could not read path for logging: %s\n", folder.c_str());
            return;
        }
    }

    folder += "/bruvik";
    DirState state = Examine(folder);
    if (state == DirState::Missing) {
        // The result of mkdir is not checked; examining the path again decides, which also covers
        // a folder made at the same moment by another process.
        mkdir(folder.c_str(), 0700);
        state = Examine(folder);
    }
    if (state == DirState::Missing) {
        std::printf("Could not create path for logging: %s\n", folder.c_str());
        return;
    }
    if (state == DirState::Refused) {
        std::printf("Refusing path for logging (not a private directory of this user): %s\n", folder.c_str());
        return;
    }

    folder += "/quelmarsdk";
    state = Examine(folder);
    if (state == DirState::Usable) {
        std::printf("Path for logging already exists:\n%s\n", folder.c_str());
    } else if (state == DirState::Missing) {
        mkdir(folder.c_str(), 0700);
        state = Examine(folder);
        if (state == DirState::Missing) {
            std::printf("Could not create path for logging: %s\n", folder.c_str());
            return;
        }
        if (state == DirState::Usable)
            std::printf("Path for logging successfully created:\n%s\n", folder.c_str());
    }
    if (state == DirState::Refused) {
        std::printf("Refusing path for logging (not a private directory of this user): %s\n", folder.c_str());
        return;
    }
    folder += "/";

    const std::string config = folder + kConfigName;
    // O_EXCL lets creation succeed only when nothing exists at the path; on the first run the
    // defaults, all off, are written and nothing is enabled.
    int created = open(config.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created >= 0) {
        WriteAll(created, "activatedebugfile=0\nactivatedebugterminal=0\nfilename=\n");
        close(created);
        std::fflush(stdout);
        return;
    }

    std::string text;
    int fd = open(config.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Reading requires a regular file of this user; the descriptor is closed whatever the outcome.
    bool readable = fd >= 0 && IsRegularOwnFile(fd) && ReadAll(fd, text);
    if (fd >= 0)
        close(fd);
    if (!readable) {
        std::printf("Could not open file %s\n", config.c_str());
        std::fflush(stdout);
        return;
    }

    bool fileOn = false;
    bool terminalOn = false;
    std::string name;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;

        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // A key with an empty value is ignored, so "filename=" keeps the default name.
        if (value.empty())
            continue;
        // Keys must match exactly and a later filename line replaces an earlier one. A switch is
        // on when its value starts with '1', and a later '0' line does not turn it off again.
        if (key == "filename")
            name = value;
        else if (key == "activatedebugfile" && value[0] == '1')
            fileOn = true;
        else if (key == "activatedebugterminal" && value[0] == '1')
            terminalOn = true;
    }

    if (fileOn) {
        // The sensor address is caller input too: the same rule applies to it.
        const std::string fileName = name.empty() ? minute + "_" + "Quelmar_" + sensor + ".log" : name;
        // The default name joins the minute stamp and the sensor address, so an address containing
        // '/' gets the name refused.
        if (!IsSafeFileName(fileName)) {
            std::printf("Refusing log file name %s\n", fileName.c_str());
        } else {
            const std::string path = folder + fileName;
            std::printf("Logging filename %s\n", path.c_str());
            std::fflush(stdout);
            // The result is not checked; a failed open leaves file logging off.
            OpenLogFile(path);
        }
    }
    // Configuration only switches the terminal on, never off; when fileOn is false, a log file
    // opened earlier stays open.
    if (terminalOn)
        terminalOff_.store(false, std::memory_order_relaxed);
    std::fflush(stdout);
}
