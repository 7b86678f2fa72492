/*
 * Implements the database transfers over one write function installed by the owner. An upload
 * reads the whole file into a buffer behind its command and sends it with one write. A download
 * resets the event, writes its command and polls the event in 100 ms steps. OnDatabaseData, on the
 * consumer thread, first stores a fresh buffer under databaseMutex_ and then sets the event.
 * database_ is a shared_ptr swapped under the lock, so a reader keeps the buffer it got while a
 * newer one replaces the held one.
 */
#include "sdk/control/LinearisationTable.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "sdk/control/WaitableEvent.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"

namespace {
// Result codes: the download setting reports them in a SettingResult, the upload as plain ints.
constexpr int kNotConnected = -2;
constexpr int kTimeout = -3;
constexpr int kSocketError = -201;
constexpr int kDataNotAvailable = -202;
constexpr int kInsufficientMemory = -304;
constexpr int kFileNotFound = -401;
constexpr int kFileWriteError = -403;
constexpr int kFileNotLoaded = -404;
constexpr int kFileFormatInvalid = -405;
}  // namespace

LinearisationTable::DataBaseBuffer::DataBaseBuffer(int32_t length)
    : bytes(new uint8_t[length > 0 ? static_cast<size_t>(length) : 1]), size(length > 0 ? length : 0)
{
}

LinearisationTable::DataBaseBuffer::~DataBaseBuffer()
{
    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "%s", "Clearing buffer of database");
}

LinearisationTable::LinearisationTable(std::shared_ptr<SettingsInterface> registry)
    : UserSettable(std::move(registry)), event_(WaitableEvent::Create(false, false))
{
    RegisterSettings();
}

LinearisationTable::~LinearisationTable()
{
    write_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(databaseMutex_);
        database_.reset();
    }
    WaitableEvent::Destroy(event_);
}

void LinearisationTable::RegisterSettings()
{
    if (!registry_)
        return;
    registry_->AddSetting("sdbdownload", std::make_shared<SettingsInterface::RemoteSetting>(
                                             AccessMode::WO, SettingsInterface::Getter{},
                                             [this](const SettingValue& v) { return DownloadDatabase(v); }));
}

void LinearisationTable::SetWriteFunction(WriteFunction write)
{
    write_ = std::move(write);
}

std::shared_ptr<const LinearisationTable::DataBaseBuffer> LinearisationTable::GetDatabase() const
{
    std::lock_guard<std::mutex> lock(databaseMutex_);
    return database_;
}

int LinearisationTable::UploadDatabase(const char* path, ProgressFunction progress)
{
    SdkLogger& log = SdkLogger::Instance();
    // Used only in log messages, so a null path is logged as an empty name.
    const char* shown = path != nullptr ? path : "";
    std::ifstream in;
    if (path != nullptr)
        in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        log.Log(SdkLogger::LevelInfo, "Could not open file %s", shown);
        return kFileNotFound;
    }
    in.seekg(0, std::ios::end);
    // A failed seek leaves the stream failed and becomes -1, which the size check below refuses.
    const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    const std::string command = "SdbUpload=" + std::to_string(end) + "\r";
    // Command and file go out in one write whose length is an int: a size
    // that is unknown (a pipe, a directory) or does not fit is refused
    // before anything is read.
    if (end < 0 || end > static_cast<std::streamoff>(INT_MAX) - static_cast<std::streamoff>(command.size())) {
        log.Log(SdkLogger::LevelInfo, "Could not determine a usable size of file %s", shown);
        return kFileFormatInvalid;
    }
    in.seekg(0, std::ios::beg);
    const size_t size = static_cast<size_t>(end);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(command.size() + size);
    } catch (const std::bad_alloc&) {
        log.Log(SdkLogger::LevelInfo, "Could not allocate %zu bytes for file %s", size, shown);
        return kInsufficientMemory;
    }
    std::memcpy(buffer.data(), command.data(), command.size());
    in.read(reinterpret_cast<char*>(buffer.data() + command.size()), static_cast<std::streamsize>(size));
    // A file that shrank between sizing and reading gives a short count and is refused, so a
    // partial database is not sent.
    if (static_cast<size_t>(in.gcount()) != size) {
        log.Log(SdkLogger::LevelInfo, "Could not read file %s", shown);
        return kFileNotLoaded;
    }
    in.close();
    // The size check above keeps buffer.size() within INT_MAX, so the uint32_t length cannot wrap.
    const int written = write_ ? write_(buffer.data(), static_cast<uint32_t>(buffer.size())) : kNotConnected;
    if (written != 0)
        return written;
    // Progress is reported once, as 100, and only after the write succeeded.
    if (progress != nullptr)
        progress(100);
    return 0;
}

SettingResult LinearisationTable::DownloadDatabase(const SettingValue& value)
{
    SdkLogger& log = SdkLogger::Instance();
    // Only a database arriving from now on ends the wait.
    WaitableEvent::Reset(event_);
    const std::string path = SettingValueToString(value);
    log.Log(SdkLogger::LevelInfo, "%s", "WRITING COMMAND TO SECOND PORT SOCKET");
    static const char kCommand[] = "SdbDownload\r";
    const int written =
        write_ ? write_(reinterpret_cast<const uint8_t*>(kCommand), sizeof kCommand - 1) : kNotConnected;
    if (written != 0)
        return {kSocketError, " Socket Error on sending SdbDownload"};
    log.Log(SdkLogger::LevelInfo, "WRITING COMMAND COMPLETED, WAITING FOR EVENT for %d msec",
            static_cast<int>(downloadTimeoutMs_));
    // Elapsed time is measured on the steady clock, and each wait lasts at most 100 ms, so the
    // deadline is honoured to within one step; 10000 ms means about 100 waits.
    const int64_t start = GetSteadyClockMs();
    for (;;) {
        if (GetSteadyClockMs() - start >= static_cast<int64_t>(downloadTimeoutMs_)) {
            log.Log(SdkLogger::LevelInfo, "%s", "NO EVENTS RECEIVED WITHIN 10 SECONDS BR_ERR_TIMEOUT");
            return {kTimeout, ""};
        }
        // Only a return of 0 ends the loop; any other result keeps polling until the deadline.
        if (WaitableEvent::Wait(event_, kWaitStepMs) == 0)
            break;
    }
    log.Log(SdkLogger::LevelInfo, "%s", "EVENT HAS BEEN CAPTURED");
    // A zero-length database still counts as received here; only a database that was never stored
    // fails.
    if (!GetDatabase()) {
        log.Log(SdkLogger::LevelInfo, "%s", "ERROR_LOADING_DATABASE_FROM_SENSOR");
        return {kDataNotAvailable, ""};
    }
    if (path.empty())
        return {};
    return SaveDatabaseToDisk(path);
}

SettingResult LinearisationTable::SaveDatabaseToDisk(const std::string& path)
{
    // Its own reference: a database arriving meanwhile replaces the held
    // one, never the bytes being written.
    const std::shared_ptr<const DataBaseBuffer> database = GetDatabase();
    if (!database)
        return {kDataNotAvailable, ""};
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        SdkLogger::Instance().Log(SdkLogger::LevelInfo, "%s", "ERROR_SAVING_DATABASE_TO_DISK");
        return {kFileWriteError, "Couldn't create file " + path};
    }
    // size is never negative, so the write length runs from 0 up to the received length.
    out.write(reinterpret_cast<const char*>(database->bytes.get()), database->size);
    if (!out) {
        SdkLogger::Instance().Log(SdkLogger::LevelInfo, "%s", "ERROR_SAVING_DATABASE_TO_DISK");
        return {kFileWriteError, "Couldn't write file " + path};
    }
    out.close();
    // close flushes the remaining bytes, so a failure there is reported as its own write error.
    if (out.fail()) {
        SdkLogger::Instance().Log(SdkLogger::LevelInfo, "%s", "ERROR_SAVING_DATABASE_TO_DISK");
        return {kFileWriteError, "Couldn't close file " + path};
    }
    return {};
}

int LinearisationTable::OnDatabaseData(const uint8_t* bytes, int length)
{
    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "%s", "Creating buffer for database");
    auto database = std::make_shared<DataBaseBuffer>(length);
    if (bytes != nullptr && database->size > 0)
        std::memcpy(database->bytes.get(), bytes, static_cast<size_t>(database->size));
    std::shared_ptr<DataBaseBuffer> previous;
    {
        std::lock_guard<std::mutex> lock(databaseMutex_);
        previous = std::move(database_);
        database_ = std::move(database);
    }
    // Stored before the event: the waiting download reads it after the wait.
    WaitableEvent::Set(event_);
    return 0;  // the previous buffer goes here, outside the lock
}
