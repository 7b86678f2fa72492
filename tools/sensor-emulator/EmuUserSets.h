#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The sensor's user-set slots and its database on the control port.
//
// "UserSetFileSave_<i>=<n>\r\n" and n frame bytes: the frame (a base
// container 0x0410FFFF holding one 0x043A1101 container, CRC-32C trailer)
// is checked and its text stored in slot i; answered "UserSetFileSave".
// "UserSetFileLoad=<i>\r": answered "UserSetFileLoad", and the slot's text
// sent in one 0x043A1101 container. "SdbDownload\r": the database in a base
// container whose first nested container is 0x04FA0101 (no answer).
// "SdbUpload=<size>\r" and size raw bytes: stored as the database (no
// answer). Slot 0 is the default slot; it starts with a small object of
// lower-case read-write feature names, which the SDK writes at every
// connect: a test that sets that feature before connecting must also set
// the slot.
//
// The control port hands every line here first and, while a save or upload
// is being received, its raw bytes.
class EmuUserSets {
public:
    static constexpr uint32_t kBaseId = 0x0410FFFF;
    static constexpr uint32_t kUserSetId = 0x043A1101;
    static constexpr uint32_t kDatabaseId = 0x04FA0101;
    static constexpr const char* kDefaultSlotText = "{\"timer0delay\":0.0}";

    // When a load's data go out relative to its answer.
    enum class LoadData { AfterAnswer, BeforeAnswer, Never, Twice };
    // How "SdbDownload" is answered.
    enum class Download { Normal, Late, Never, Twice };

    // (bytes, delay ms): queues output on the control port.
    using Sender = std::function<void(std::vector<uint8_t>, int)>;
    // (command, code): the answer of one command.
    using Answerer = std::function<void(const std::string&, int)>;

    EmuUserSets();
    void SetOutput(Sender send, Answerer answer);

    // Server thread. True when the line is one of the commands above.
    bool HandleLine(const std::string& line);
    // Server thread: raw bytes that follow a save or upload line; returns
    // how many were taken (all of them, or up to the end of the transfer).
    bool ExpectsBytes() const;
    size_t TakeBytes(const uint8_t* data, size_t size);

    // Slots.
    void SetSlot(int index, const std::string& text);
    void ClearSlot(int index);
    bool GetSlot(int index, std::string& text) const;
    void SetLoadData(LoadData mode);
    // Answer code for loads of a slot that holds nothing.
    static constexpr int kEmptySlotCode = -2;
    // Answer code for a save whose frame does not check.
    static constexpr int kBadFrameCode = -22;
    size_t CountSaves() const;
    size_t CountBadFrames() const;

    // Database.
    void SetDatabase(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> GetDatabase() const;
    void SetDownload(Download mode, int lateMs = 0);
    // Sends the database now, unasked.
    void SendDatabase();
    // The database container as it goes out.
    std::vector<uint8_t> DatabaseContainer() const;
    size_t CountUploads() const;
    bool WaitForUploads(size_t count, int timeoutMs) const;
    bool WaitForSaves(size_t count, int timeoutMs) const;

private:
    enum class Receiving { Nothing, Save, Upload };

    void FinishTransfer();
    void AnswerSave(int index, const std::vector<uint8_t>& frame);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Sender send_;
    Answerer answer_;
    std::map<int, std::string> slots_;
    LoadData loadData_ = LoadData::AfterAnswer;
    Download download_ = Download::Normal;
    int lateMs_ = 0;
    std::vector<uint8_t> database_;
    size_t saves_ = 0;
    size_t badFrames_ = 0;
    size_t uploads_ = 0;

    // Server thread only.
    Receiving receiving_ = Receiving::Nothing;
    bool skipLineFeed_ = false;
    int saveIndex_ = 0;
    size_t expected_ = 0;
    std::vector<uint8_t> received_;
};
