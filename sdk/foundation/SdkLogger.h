#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// The sensor SDK's process-wide logger. Lines go to a log file and/or to the
// terminal (standard output, coloured); both are off until the debug
// configuration file "QuelmarDebug.txt" in <tmp>/bruvik/quelmarsdk/ switches
// them on. The instance lives until ReleaseInstance (see ReleasableInstance),
// so SDK threads may still log while the process shuts down.
class SdkLogger {
public:
    enum Level : int32_t { LevelError = 0, LevelWarn = 1, LevelInfo = 2, LevelDebug = 3 };

    static SdkLogger& Instance();
    // Closes the log file and deletes the instance; the last SDK release
    // step, as anything that ends later may still log.
    static void ReleaseInstance();

    // One line "time [LEVEL]: message" when level <= threshold. An empty
    // message writes nothing.
    void Log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The text is never read as a format.
    void LogError(const std::string& text);
    void LogWarning(const std::string& text);
    void LogInfo(const std::string& text);
    void LogDebug(const std::string& text);

    // Reads (or on first run creates) the debug configuration and opens the
    // log file it asks for. address (the sensor address; null means empty)
    // names the default log file. Never throws; problems are printed to
    // standard output.
    void Configure(const char* address);

    // Opens path for appending (closing any open file first). Refuses
    // symbolic links and files of other users.
    bool OpenLogFile(const std::string& path);
    void CloseLogFile();
    bool IsLogFileOpen() const;

    void SetLevel(int32_t threshold);
    int32_t GetLevel() const;
    void SetTerminalOutput(bool enable);
    bool IsTerminalOutputOn() const;

    // "HH:MM:SS.mmm" of the current local time.
    static std::string GetTimeText();
    // Current local time with a strftime pattern (at most 255 characters).
    static std::string FormatLocalTime(const std::string& pattern);
    // The system's temporary directory; empty when it cannot be determined.
    static std::string GetTemporaryDirectory();

    SdkLogger(const SdkLogger&) = delete;
    SdkLogger& operator=(const SdkLogger&) = delete;

private:
    template <class>
    friend class ReleasableInstance;

    SdkLogger() = default;
    ~SdkLogger();

    std::atomic<bool> terminalOff_{true};
    std::atomic<int32_t> threshold_{LevelDebug};
    mutable std::mutex mutex_;
    FILE* file_ = nullptr;
};
