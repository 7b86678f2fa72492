#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "sdk/control/UserSettable.h"

class WaitableEvent;

// Moves the sensor's database (its linearisation table) as a whole: an
// upload sends a file behind "SdbUpload=<size>\r" in one complete write; the
// write-only setting "sdbdownload" asks with "SdbDownload\r", waits for the
// database container on the control connection's data path and keeps it
// (and writes it to the file its value names). The bytes are not looked into.
class LinearisationTable : public UserSettable {
public:
    // 0 when every byte went out; -2 not connected; -201 short write.
    using WriteFunction = std::function<int(const uint8_t* bytes, uint32_t length)>;
    using ProgressFunction = void (*)(uint16_t);

    // One received database; logs "Clearing buffer of database" when freed.
    struct DataBaseBuffer {
        explicit DataBaseBuffer(int32_t length);
        ~DataBaseBuffer();
        DataBaseBuffer(const DataBaseBuffer&) = delete;
        DataBaseBuffer& operator=(const DataBaseBuffer&) = delete;
        std::unique_ptr<uint8_t[]> bytes;
        int32_t size;
    };

    static constexpr uint32_t kDownloadTimeoutMs = 10000;
    static constexpr uint32_t kWaitStepMs = 100;

    explicit LinearisationTable(std::shared_ptr<SettingsInterface> registry);
    ~LinearisationTable() override;

    void RegisterSettings() override;
    void UnregisterSettings() override {}
    void SetSettingsInterface(std::shared_ptr<SettingsInterface> registry) override { registry_ = std::move(registry); }

    // Install before the setting can be written; not synchronised with use.
    void SetWriteFunction(WriteFunction write);

    // 0 after a complete upload (progress, when given, is called with 100);
    // -401 not opened; -405 size unknown or too large; -404 short read
    // (nothing sent); the write's own code when it fails.
    int UploadDatabase(const char* path, ProgressFunction progress);
    // The setter of "sdbdownload": the value's text form names the file;
    // empty keeps the database in memory only.
    SettingResult DownloadDatabase(const SettingValue& value);
    // A whole database container (consumer thread); always 0.
    int OnDatabaseData(const uint8_t* bytes, int length);
    SettingResult SaveDatabaseToDisk(const std::string& path);

    std::shared_ptr<const DataBaseBuffer> GetDatabase() const;

private:
    WaitableEvent* event_;
    mutable std::mutex databaseMutex_;  // the consumer thread swaps what a download reads
    std::shared_ptr<DataBaseBuffer> database_;
    uint32_t downloadTimeoutMs_ = kDownloadTimeoutMs;
    WriteFunction write_;
};
