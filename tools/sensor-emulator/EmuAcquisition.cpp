/*
 * Paces the emulated sensor's stream port. The control port's write hook and GenDC command set
 * shared state under one mutex, and the stream server pulls each unit through Next. While the gate
 * is closed, acquisition is off or no scan is due, Next returns an empty unit after a short wait.
 * When a scan is due, Next takes the next Id under the lock and builds the container outside it,
 * with the writer if one is set, else the maker. Attach must run first, since it installs these
 * hooks.
 */
#include "tools/sensor-emulator/EmuAcquisition.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "tools/sensor-emulator/EmuControlPort.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuTcpServer.h"

namespace {

// Seconds on the steady clock; only differences against nextDueSec_ matter, whose 0 stands for
// pacing not yet begun.
double NowSec()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void EmuAcquisition::Attach(EmuControlPort& port, EmuTcpServer& stream, ScanMaker maker)
{
    port_ = &port;
    stream_ = &stream;
    maker_ = maker ? std::move(maker) : ScanMaker([](uint64_t id) {
        Emu::EmuScan scan;
        scan.id = id;
        scan.width = 64;
        scan.height = 48;
        return Emu::EmuGenDCBuilder::Build(scan);
    });
    port.SetOnGenDC([this] { OpenGate(); });
    port.SetOnWrite([this](const std::string& n, const std::string& v, int code) { OnWrite(n, v, code); });
    // Empty units keep the server loop turning (it reads and closes as
    // usual) while nothing is due.
    stream.SetGenerator([this](uint64_t index, std::vector<uint8_t>& out) { return Next(index, out); });
}

void EmuAcquisition::SetScanWriter(ScanWriter writer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = std::move(writer);
}

void EmuAcquisition::SetRateOverride(double scansPerSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rateOverride_ = scansPerSecond;
}

void EmuAcquisition::Trigger()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pendingTriggers_;
    }
    changed_.notify_all();
}

void EmuAcquisition::OpenGate()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = true;
    }
    changed_.notify_all();
}

bool EmuAcquisition::WaitForScansSent(uint64_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is rechecked under the mutex that Next also holds when counting, so a count
    // reached between checks is not missed.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sent_.load() >= count; });
}

double EmuAcquisition::CurrentRate() const
{
    // A non-negative override wins; a missing or non-numeric frame rate yields 0, which Next
    // treats as unpaced.
    if (rateOverride_ >= 0) return rateOverride_;
    std::string text;
    if (port_ && port_->GetFeatureValue("AcquisitionFrameRate", text)) return std::strtod(text.c_str(), nullptr);
    return 0;
}

void EmuAcquisition::OnWrite(const std::string& name, const std::string& value, int code)
{
    // Writes the port rejected (nonzero code) change nothing here.
    if (code != 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (name == "AcquisitionStart") {
        std::string source;
        triggerMode_ = port_ && port_->GetFeatureValue("TriggerSource", source) && source == "1";
        // A start drops triggers and pacing left over from the previous run.
        pendingTriggers_ = 0;
        nextDueSec_ = 0;
        acquiring_ = true;
        // Counting a connection the client has made but the server has not
        // taken yet: the start came after it, so it stands for it.
        startAccepts_ = stream_ ? stream_->GetArrivedCount() : 0;
    } else if (name == "AcquisitionStop") {
        acquiring_ = false;
    } else if (name == "TriggerSoftware" || name == "SoftwareTrigger") {
        if (triggerMode_) ++pendingTriggers_;
    } else if (name == "TriggerSource") {
        triggerMode_ = value == "1";
    }
    lock.unlock();
    changed_.notify_all();
}

bool EmuAcquisition::Next(uint64_t index, std::vector<uint8_t>& out)
{
    out.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    // The first unit of a connection stops acquisition unless the last start counted exactly the
    // connections accepted so far, so a reconnect starts idle.
    if (index == 0 && !(stream_ && stream_->GetAcceptCount() == startAccepts_ && acquiring_)) {
        acquiring_ = false;
        pendingTriggers_ = 0;
    }
    const auto idle = [&] {
        changed_.wait_for(lock, std::chrono::milliseconds(2));
        return true;
    };
    if (!gateOpen_ || !acquiring_) return idle();
    // A pending trigger yields one scan in either mode, which is how Trigger() works in free run.
    if (pendingTriggers_ > 0) {
        --pendingTriggers_;
    } else if (triggerMode_) {
        return idle();
    } else {
        const double rate = CurrentRate();
        const double now = NowSec();
        if (rate > 0) {
            if (nextDueSec_ == 0) nextDueSec_ = now;
            if (now < nextDueSec_) return idle();
            // Due times step by 1/rate but never lag more than a second behind now: at rate 10
            // with due 5.0 and now 20.0, the next due is max(5.1, 19.0) = 19.0, so a stall brings
            // at most about ten catch-up scans.
            nextDueSec_ = std::max(nextDueSec_ + 1.0 / rate, now - 1.0);
        }
    }
    const uint64_t id = nextId_++;
    // The writer is copied and the lock released before building, so writes and triggers are not
    // held up by a large scan.
    const ScanWriter writer = writer_;
    lock.unlock();
    if (writer)
        writer(id, out);
    else
        out = maker_(id);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Counting under the mutex keeps a waiter from checking between the increment and the
        // notify and then sleeping through it.
        sent_.fetch_add(1);
    }
    changed_.notify_all();
    return true;
}
