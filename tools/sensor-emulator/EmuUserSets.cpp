/*
 * Implements the control-port commands for user-set slots and the database. HandleLine recognises
 * a command line and either answers at once or arms a byte transfer. The server thread then feeds
 * raw bytes through TakeBytes until the announced size is reached, and FinishTransfer either
 * checks a save frame or stores an upload. Slots, database, modes, counters and both output
 * callbacks sit under mutex_. Callbacks are copied out under the lock and called after it is
 * released, so a callback that calls back into this class does not deadlock on the non-recursive
 * mutex. Test threads block on changed_ in the Wait methods.
 */
#include "tools/sensor-emulator/EmuUserSets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tools/sensor-emulator/EmuOwnFraming.h"

namespace {

// The announced save size must lie in 20..kMaxSaveFrame: 16 header bytes plus the 4-byte CRC
// trailer is the smallest frame.
constexpr size_t kMaxSaveFrame = 1u << 20;     // far above the 65555 the slot frame can be
constexpr size_t kMaxUpload = size_t{1} << 28; // what the emulator keeps of a database

// Little-endian: bytes 01 02 00 00 give 0x0201.
uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The whole text is a decimal number (a sign only where allowed).
bool ParseLong(const std::string& text, long long& value, bool allowSign)
{
    if (text.empty() || (!allowSign && (text[0] == '-' || text[0] == '+')))
        return false;
    errno = 0;
    char* end = nullptr;
    // errno catches out-of-range values, and *end == '\0' rejects trailing text such as "12x".
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

bool StartsWith(const std::string& line, const char* prefix)
{
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// Slot 0 exists from the start, so a load of slot 0 finds text before any save.
EmuUserSets::EmuUserSets()
{
    slots_[0] = kDefaultSlotText;
}

void EmuUserSets::SetOutput(Sender send, Answerer answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    send_ = std::move(send);
    answer_ = std::move(answer);
}

bool EmuUserSets::HandleLine(const std::string& line)
{
    // The callbacks are copied and called without the lock. Until SetOutput has supplied both, no
    // line is claimed and the caller handles it.
    Sender send;
    Answerer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        send = send_;
        answer = answer_;
    }
    if (!send || !answer)
        return false;

    if (StartsWith(line, "UserSetFileSave_")) {
        const size_t eq = line.find('=');
        long long index = 0, size = 0;
        // "UserSetFileSave_" is 16 characters, so "UserSetFileSave_3=120" gives index "3" and size
        // "120". The index may be negative but must fit an int.
        if (eq == std::string::npos || !ParseLong(line.substr(16, eq - 16), index, true) ||
            !ParseLong(line.substr(eq + 1), size, false) || size < 20 || static_cast<size_t>(size) > kMaxSaveFrame ||
            index < INT32_MIN || index > INT32_MAX) {
            answer("UserSetFileSave", kBadFrameCode);
            return true;
        }
        receiving_ = Receiving::Save;
        // The save line ends in "\r\n" and the line split leaves the "\n" in the byte stream, so
        // TakeBytes drops one leading line feed.
        skipLineFeed_ = true;
        saveIndex_ = static_cast<int>(index);
        expected_ = static_cast<size_t>(size);
        received_.clear();
        return true;
    }
    if (StartsWith(line, "UserSetFileLoad=")) {
        long long index = 0;
        std::string text;
        LoadData mode;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            mode = loadData_;
            // "UserSetFileLoad=" is also 16 characters. An unparsable index is answered like an
            // empty slot.
            if (ParseLong(line.substr(16), index, true)) {
                const auto it = slots_.find(static_cast<int>(index));
                if (it != slots_.end()) {
                    text = it->second;
                    found = true;
                }
            }
        }
        if (!found) {
            answer("UserSetFileLoad", kEmptySlotCode);
            return true;
        }
        // The container is built outside the lock from a copy of the slot text. Never still sends
        // the answer, just no data.
        const auto data = EmuOwnFraming::BaseContainer({EmuOwnFraming::Nested(kUserSetId, text)}, true);
        if (mode == LoadData::BeforeAnswer)
            send(data, 0);
        answer("UserSetFileLoad", 0);
        if (mode == LoadData::AfterAnswer || mode == LoadData::Twice)
            send(data, 0);
        if (mode == LoadData::Twice)
            send(data, 0);
        return true;
    }
    if (line == "SdbDownload") {
        Download mode;
        int late;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            mode = download_;
            late = lateMs_;
        }
        const auto container = DatabaseContainer();
        // No answer line is sent for a download, whatever the mode; Never sends nothing at all.
        switch (mode) {
        case Download::Normal: send(container, 0); break;
        case Download::Late: send(container, late); break;
        case Download::Never: break;
        case Download::Twice:
            send(container, 0);
            send(container, 0);
            break;
        }
        return true;
    }
    if (StartsWith(line, "SdbUpload=")) {
        long long size = 0;
        // Without a sign the size is non-negative. A size over 2^28 leaves receiving_ unchanged,
        // so the line is consumed but no transfer starts.
        if (!ParseLong(line.substr(10), size, false) || static_cast<unsigned long long>(size) > kMaxUpload)
            return true;  // not taken: what follows is read as lines
        receiving_ = Receiving::Upload;
        skipLineFeed_ = false;
        expected_ = static_cast<size_t>(size);
        received_.clear();
        // A zero-byte upload completes at once, storing an empty database and counting as an
        // upload.
        if (expected_ == 0)
            FinishTransfer();
        return true;
    }
    return false;
}

bool EmuUserSets::ExpectsBytes() const
{
    return receiving_ != Receiving::Nothing;
}

size_t EmuUserSets::TakeBytes(const uint8_t* data, size_t size)
{
    size_t taken = 0;
    if (skipLineFeed_ && size > 0) {
        skipLineFeed_ = false;
        if (data[0] == '\n')
            taken = 1;
    }
    // Takes only what the transfer still lacks, and leaves the rest for line parsing. With
    // expected_ 120, nothing received and 200 bytes starting with a line feed, it takes 1 + 120 =
    // 121.
    const size_t n = std::min(size - taken, expected_ - received_.size());
    received_.insert(received_.end(), data + taken, data + taken + n);
    taken += n;
    if (received_.size() == expected_)
        FinishTransfer();
    return taken;
}

void EmuUserSets::FinishTransfer()
{
    const Receiving what = receiving_;
    // receiving_ is reset before the save is answered, so bytes arriving afterwards are read as
    // lines. The swap leaves received_ empty for the next transfer.
    receiving_ = Receiving::Nothing;
    std::vector<uint8_t> bytes;
    bytes.swap(received_);
    if (what == Receiving::Save) {
        AnswerSave(saveIndex_, bytes);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        database_ = std::move(bytes);
        // The wait predicates only change under mutex_, so waiters are notified after it is
        // released.
        ++uploads_;
    }
    changed_.notify_all();
}

void EmuUserSets::AnswerSave(int index, const std::vector<uint8_t>& f)
{
    const size_t n = f.size();
    // Checks the base id, a total length equal to n, the user-set id, and a nested length of n -
    // 12. It also checks a CRC-32C over all bytes before the trailer. For n = 40 the lengths are
    // 40 and 28, and the text is bytes 16..35.
    const bool ok = n >= 20 && ReadU32(f.data()) == kBaseId && ReadU32(f.data() + 4) == n &&
                    ReadU32(f.data() + 8) == kUserSetId && ReadU32(f.data() + 12) == n - 12 &&
                    ReadU32(f.data() + n - 4) == EmuOwnFraming::Crc32c(f.data(), n - 4);
    Answerer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
            // The text between header and trailer replaces whatever the slot held. Only frames
            // that check count as saves.
            slots_[index] = std::string(f.begin() + 16, f.end() - 4);
            ++saves_;
        } else {
            ++badFrames_;
        }
        answer = answer_;
    }
    // Bad frames also notify, but WaitForSaves keeps waiting because saves_ is unchanged.
    changed_.notify_all();
    if (answer)
        answer("UserSetFileSave", ok ? 0 : kBadFrameCode);
}

void EmuUserSets::SetSlot(int index, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[index] = text;
}

void EmuUserSets::ClearSlot(int index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.erase(index);
}

bool EmuUserSets::GetSlot(int index, std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = slots_.find(index);
    if (it == slots_.end())
        return false;
    text = it->second;
    return true;
}

void EmuUserSets::SetLoadData(LoadData mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    loadData_ = mode;
}

size_t EmuUserSets::CountSaves() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return saves_;
}

size_t EmuUserSets::CountBadFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return badFrames_;
}

void EmuUserSets::SetDatabase(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    database_ = bytes;
}

std::vector<uint8_t> EmuUserSets::GetDatabase() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return database_;
}

void EmuUserSets::SetDownload(Download mode, int lateMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    download_ = mode;
    lateMs_ = lateMs;
}

std::vector<uint8_t> EmuUserSets::DatabaseContainer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Builds the container under the lock, so the bytes match one consistent database.
    return EmuOwnFraming::BaseContainer({EmuOwnFraming::Nested(kDatabaseId, database_)}, true);
}

void EmuUserSets::SendDatabase()
{
    Sender send;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        send = send_;
    }
    // DatabaseContainer takes mutex_ itself, so the lock must be released before it is called.
    if (send)
        send(DatabaseContainer(), 0);
}

size_t EmuUserSets::CountUploads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
}

bool EmuUserSets::WaitForUploads(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false when the count is still short after timeoutMs. Counts reached before the call
    // return true at once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return uploads_ >= count; });
}

bool EmuUserSets::WaitForSaves(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return saves_ >= count; });
}
