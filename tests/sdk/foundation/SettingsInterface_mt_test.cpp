/*
 * Drives SettingsInterface from several threads at once. The first test has three threads write
 * and read one shared setting under differently cased names and write "Text". A fourth thread
 * keeps removing, re-adding and wrapping four "Wrapped" names, while a last thread iterates the
 * registry until every other thread has joined. The second test checks through a restriction's
 * Check, run from another thread, that a LockableReferenceSetting holds its owner's mutex during
 * the checks. It then has four writers and the owner contend on that mutex.
 */
#include "sdk/foundation/SettingsInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using SI = SettingsInterface;

// Look-ups, value access, registration, removal and wrapping from several
// threads at once.
TEST(SettingsRegistryThreads, ConcurrentUse)
{
    // Ends the iterating thread; it is set only after all other threads have joined, so iteration
    // overlaps all their work.
    std::atomic<bool> stop{false};
    std::atomic<int> wrapperCalls{0};
    SI reg;
    reg.AddSetting("Shared", std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(0)));

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // "SHARED" and "shared" find the setting added as "Shared" because look-ups ignore
                // ASCII case; every write must succeed despite the concurrent writers.
                EXPECT_EQ(reg.SetSettingValue("SHARED", int32_t(i)).code, 0);
                int32_t v;
                EXPECT_EQ(reg.GetIntSettingValue("shared", v).code, 0);
                SettingValue any;
                // The result is not checked: the name may be absent, plain or wrapped at this
                // moment.
                reg.GetSettingValue("Wrapped" + std::to_string(i % 4), any);
                // "Text" is added by the last thread, possibly after these writes begin, so the
                // result is ignored.
                reg.SetSettingValue(t % 2 ? "Text" : "text", std::string(64, char('a' + t)));
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            const std::string name = "Wrapped" + std::to_string(i % 4);
            // Each round removes the name, then adds a local, a wrapper and another local, so
            // readers meet the name absent, plain and wrapped.
            reg.RemoveSetting(name);
            reg.AddSetting(name, std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(i)));
            reg.AddSetting(name, std::make_shared<SI::WrapperSetting>(
                                     AccessMode::RW,
                                     [&](SettingValue&) {
                                         ++wrapperCalls;
                                         return SettingResult{};
                                     },
                                     [](const SettingValue&) { return SettingResult{}; }, i % 2));
            reg.AddSetting(name, std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(-i)));
        }
    });
    threads.emplace_back([&] {
        reg.AddSetting("Text", std::make_shared<SI::LocalSetting>(AccessMode::RW, std::string()));
        while (!stop.load()) {
            int n = 0;
            // "Shared" stays registered throughout, so each pass counts at least one setting.
            reg.ForEachSetting([&](const std::string&, const std::shared_ptr<SI::BaseSetting>&) { ++n; });
            EXPECT_GE(n, 1);
        }
    });
    // Joins all but the iterating thread, which ends only once stop is set.
    for (size_t i = 0; i + 1 < threads.size(); ++i)
        threads[i].join();
    stop = true;
    threads.back().join();
}

// The owner's mutex is held for the whole write, including the checks.
TEST(SettingsRegistryThreads, LockableReferenceWritesUnderOwnersMutex)
{
    // The probe tries the mutex from a second thread: try_lock on a std::mutex the calling thread
    // already holds is undefined, and a second thread avoids that.
    struct ProbeLock : RestrictionType {
        std::shared_ptr<std::mutex> mutex;
        bool heldDuringCheck = false;
        SettingResult Check(const SettingValue&) override
        {
            std::thread other([this] {
                if (mutex->try_lock())
                    mutex->unlock();
                else
                    heldDuringCheck = true;
            });
            // Joining before returning makes heldDuringCheck final before Set returns.
            other.join();
            return {};
        }
    };
    auto mutex = std::make_shared<std::mutex>();
    auto probe = std::make_shared<ProbeLock>();
    probe->mutex = mutex;
    int32_t target = 0;
    // The setting shares target and mutex with the owner; Set must hold the mutex while Check
    // runs.
    SI::LockableReferenceSetting setting(AccessMode::RW, &target, mutex, probe);
    ASSERT_EQ(setting.Set(int32_t(4)).code, 0);
    EXPECT_TRUE(probe->heldDuringCheck);

    // Owner and writers serialise on the same mutex (a setting without the
    // probe, which would start a thread per write).
    SI::LockableReferenceSetting plain(AccessMode::RW, &target, mutex, nullptr);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                plain.Set(int32_t(i));
        });
    // The owner reads its variable under the same mutex while the writers run; volatile keeps the
    // read from being dropped.
    for (int i = 0; i < 1000; ++i) {
        std::lock_guard<std::mutex> guard(*mutex);
        volatile int32_t seen = target; // the owner's use of its variable
        (void)seen;
    }
    for (auto& w : writers)
        w.join();
    // Every writer's last write is 999, so target is 999 whichever writer ends last.
    EXPECT_EQ(target, 999);
}

} // namespace
