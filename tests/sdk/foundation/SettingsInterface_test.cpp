/*
 * Checks the setting kinds of SettingsInterface and the registry that holds them by name. OddOnly
 * and Probe record which steps a setting ran, showing the order: access mode, then limits, then
 * the restriction, then the getter or setter. The wrapper tests trace through a shared journal the
 * order of its own and the wrapped setting's functions, and how a failure stops the chain. The
 * registry tests cover names that ignore ASCII case, wrappers composed with plain settings under
 * one name, and duplicates with their log line and exception. They also cover value access by
 * name, removal, sorted iteration over lower-cased keys, and setting functions that call back into
 * the registry.
 */
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SettingsInterface.h"
#include "support/ScratchTmpDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace {

using SI = SettingsInterface;
using testing::ElementsAre;

// Counts its calls; refuses even integers.
struct OddOnly : RestrictionType {
    // Counts Check calls so tests can show whether the restriction was reached at all.
    int calls = 0;
    SettingResult Check(const SettingValue& v) override
    {
        ++calls;
        const auto* i = std::get_if<int32_t>(&v);
        // Only int32 values are judged; floats, text and empty values always pass.
        if (i && *i % 2 == 0)
            return {-103, "odd values only"};
        return {};
    }
};

// A remote setting over a plain variable that records every call.
struct Probe {
    // The value behind the getter and setter; a set changes it only while setResult's code is 0,
    // and every set returns setResult.
    SettingValue stored = int32_t(0);
    int gets = 0;
    int sets = 0;
    SettingResult setResult;
    std::vector<std::string>* journal = nullptr;
    std::string tag;

    SI::Getter Getter()
    {
        // The lambdas capture this, so the Probe must outlive any setting holding them.
        return [this](SettingValue& out) {
            ++gets;
            if (journal)
                journal->push_back(tag + ".get");
            out = stored;
            return SettingResult{};
        };
    }
    SI::Setter Setter()
    {
        return [this](const SettingValue& v) {
            ++sets;
            if (journal)
                journal->push_back(tag + ".set");
            if (setResult.code == 0)
                stored = v;
            return setResult;
        };
    }
};

TEST(SettingKinds, AccessChecksComeFirst)
{
    Probe probe;
    auto odd = std::make_shared<OddOnly>();
    int32_t target = 5;
    // Counts into the same probe as the other kinds, so the final checks cover all six kinds.
    SI::KelvoGetter kget = [&](const std::string&, SettingValue&, ValueType) {
        ++probe.gets;
        return SettingResult{};
    };
    SI::KelvoSetter kset = [&](const std::string&, const SettingValue&) {
        ++probe.sets;
        return SettingResult{};
    };
    auto make = [&](AccessMode m) {
        // Both the limits {0, 1} and OddOnly would refuse 7, so a -106 shows that access was
        // judged before either.
        SettingLimits limits = SettingLimitRange{0, 1}; // 7 would be out of bounds
        return std::vector<std::shared_ptr<SI::BaseSetting>>{
            std::make_shared<SI::RemoteSetting>(m, probe.Getter(), probe.Setter(), odd, limits),
            std::make_shared<SI::WrapperSetting>(m, probe.Getter(), probe.Setter(), 1, odd, limits),
            std::make_shared<SI::RemoteSettingKelvo>("X", m, kget, kset, odd, limits),
            std::make_shared<SI::LocalSetting>(m, int32_t(1), odd, limits),
            std::make_shared<SI::ReferenceSetting>(m, &target, odd, limits),
            std::make_shared<SI::LockableReferenceSetting>(m, &target, std::make_shared<std::mutex>(), odd, limits),
        };
    };
    for (const auto& s : make(AccessMode::WO)) {
        SettingValue v;
        SettingResult r = s->Get(v);
        EXPECT_EQ(r.code, -107);
        EXPECT_EQ(r.message, "Feature not readable.");
    }
    for (const auto& s : make(AccessMode::RO)) {
        SettingResult r = s->Set(int32_t(7));
        EXPECT_EQ(r.code, -106);
        EXPECT_EQ(r.message, "Feature not writeable.");
    }
    // An AccessMode outside the named values is treated as neither readable nor writeable.
    for (const auto& s : make(static_cast<AccessMode>(7))) {
        SettingValue v;
        EXPECT_EQ(s->Get(v).code, -107);
        EXPECT_EQ(s->Set(int32_t(7)).code, -106);
    }
    // No getter, setter or restriction ran, and the referenced variable kept 5.
    EXPECT_EQ(probe.gets, 0);
    EXPECT_EQ(probe.sets, 0);
    EXPECT_EQ(odd->calls, 0);
    EXPECT_EQ(target, 5);
}

TEST(SettingKinds, LimitsThenRestriction)
{
    Probe probe;
    auto odd = std::make_shared<OddOnly>();
    SI::RemoteSetting s(AccessMode::RW, probe.Getter(), probe.Setter(), odd, SettingLimitRange{1, 9});
    // 11 lies outside [1, 9]; -102 comes before the restriction is called.
    EXPECT_EQ(s.Set(int32_t(11)).code, -102);
    EXPECT_EQ(odd->calls, 0);
    // 4 is in range, so the restriction refuses it and the setter never runs.
    SettingResult r = s.Set(int32_t(4));
    EXPECT_EQ(r.code, -103);
    EXPECT_EQ(r.message, "odd values only");
    EXPECT_EQ(probe.sets, 0);
    EXPECT_EQ(s.Set(int32_t(5)).code, 0);
    EXPECT_EQ(probe.stored, SettingValue(int32_t(5)));

    // A setter's failure is passed on with its own code and message.
    probe.setResult = {-201, "socket"};
    r = s.Set(int32_t(7));
    EXPECT_EQ(r.code, -201);
    EXPECT_EQ(r.message, "socket");
}

TEST(SettingKinds, MinimumAndMaximum)
{
    SettingValue out;
    SI::LocalSetting plain(AccessMode::RW, int32_t(3));
    // Without limits, GetMin answers -105.
    SettingResult r = plain.GetMin(out);
    EXPECT_EQ(r.code, -105);
    EXPECT_EQ(r.message, "Feature has no limits defined.");

    // GetMin and GetMax read the setting's own limits even when it is write-only, and keep each
    // bound's type: int 1, float 4.5.
    SI::LocalSetting writeOnly(AccessMode::WO, int32_t(3), nullptr, SettingLimitRange{1, 4.5f});
    ASSERT_EQ(writeOnly.GetMin(out).code, 0);
    EXPECT_EQ(out, SettingValue(int32_t(1)));
    ASSERT_EQ(writeOnly.GetMax(out).code, 0);
    EXPECT_EQ(out, SettingValue(4.5f));

    std::vector<ValueType> asked;
    SI::KelvoGetter getter = [&](const std::string& name, SettingValue& v, ValueType t) {
        EXPECT_EQ(name, "ExposureTime");
        asked.push_back(t);
        // Encodes the requested ValueType in the answer: the minimum read giving 0 and the maximum
        // giving 100 show Minimum and Maximum convert to 0 and 1.
        v = int32_t(static_cast<int>(t) * 100);
        return SettingResult{};
    };
    SI::KelvoSetter setter = [](const std::string&, const SettingValue&) { return SettingResult{}; };
    // The own limits {1, 2} are not used for GetMin and GetMax; both ask the getter with the
    // setting's name.
    SI::RemoteSettingKelvo sensor("ExposureTime", AccessMode::RW, getter, setter, nullptr, SettingLimitRange{1, 2});
    ASSERT_EQ(sensor.GetMin(out).code, 0);
    EXPECT_EQ(out, SettingValue(int32_t(0)));
    ASSERT_EQ(sensor.GetMax(out).code, 0);
    EXPECT_EQ(out, SettingValue(int32_t(100))); // asked of the sensor, not the own limits
    ASSERT_EQ(sensor.Get(out).code, 0);
    EXPECT_THAT(asked, ElementsAre(ValueType::Minimum, ValueType::Maximum, ValueType::Current));

    // Because min and max come from the getter, a write-only setting of this kind refuses them as
    // reads with -107.
    SI::RemoteSettingKelvo hidden("X", AccessMode::WO, getter, setter);
    EXPECT_EQ(hidden.GetMin(out).code, -107);
    EXPECT_EQ(hidden.GetMax(out).code, -107);
}

TEST(SettingKinds, LocalSettingMayChangeType)
{
    // Without limits any alternative is accepted, replacing the int with text; with limits the
    // type must match, giving -103 and keeping 3.
    SI::LocalSetting free(AccessMode::RW, int32_t(3));
    ASSERT_EQ(free.Set(std::string("abc")).code, 0);
    SettingValue out;
    ASSERT_EQ(free.Get(out).code, 0);
    EXPECT_EQ(out, SettingValue(std::string("abc")));

    SI::LocalSetting limited(AccessMode::RW, int32_t(3), nullptr, SettingLimitRange{1, 4});
    EXPECT_EQ(limited.Set(std::string("abc")).code, -103);
    ASSERT_EQ(limited.Get(out).code, 0);
    EXPECT_EQ(out, SettingValue(int32_t(3)));
}

TEST(SettingKinds, ReferenceTypedWrites)
{
    auto intrinsics = std::make_shared<IntrinsicCameraParameters>();
    struct Case {
        int target; // 0 int, 1 float, 2 text
        SettingValue written;
        int32_t code;
        SettingValue stored; // what a read gives afterwards
    };
    // For an int target, floats truncate toward zero (2.9 to 2, -2.9 to -2) and -2147483648.0f is
    // exactly INT32_MIN; 2147483648.0f, -3e9, NaN and infinity lie outside int32 and give -102. A
    // float target accepts ints converted, a text target accepts only text, and a refused write
    // leaves the initial value.
    const Case cases[] = {
        {0, int32_t(-9), 0, int32_t(-9)},
        {0, 2.9f, 0, int32_t(2)},
        {0, -2.9f, 0, int32_t(-2)},
        {0, -2147483648.0f, 0, int32_t(INT32_MIN)},
        {0, 2147483648.0f, -102, int32_t(1)},
        {0, -3.0e9f, -102, int32_t(1)},
        {0, std::nanf(""), -102, int32_t(1)},
        {0, INFINITY, -102, int32_t(1)},
        {0, std::string("2"), -103, int32_t(1)},
        {0, SettingValue{}, -103, int32_t(1)},
        {0, intrinsics, -103, int32_t(1)},
        {1, int32_t(2), 0, 2.0f},
        {1, 0.25f, 0, 0.25f},
        {1, std::string("x"), -103, 1.5f},
        {2, int32_t(2), -103, std::string("init")},
        {2, 2.0f, -103, std::string("init")},
        {2, std::string("new"), 0, std::string("new")},
        {2, std::shared_ptr<cv::Matx44d>{}, -103, std::string("init")},
    };
    for (const auto& c : cases) {
        // Fresh locals per case, so each case starts from 1, 1.5 and "init".
        int32_t i = 1;
        float f = 1.5f;
        std::string t = "init";
        SI::ReferenceTarget target;
        if (c.target == 0)
            target = &i;
        else if (c.target == 1)
            target = &f;
        else
            target = &t;
        SI::ReferenceSetting s(AccessMode::RW, target);
        SettingResult r = s.Set(c.written);
        EXPECT_EQ(r.code, c.code) << c.target << " <- " << SettingValueToString(c.written);
        if (r.code == -103) {
            EXPECT_EQ(r.message, "Passed argument Type doesn't match expected.");
        }
        SettingValue out;
        ASSERT_EQ(s.Get(out).code, 0);
        EXPECT_EQ(out, c.stored) << c.target << " <- " << SettingValueToString(c.written);
    }

    int32_t i = 0;
    SI::ReferenceSetting s(AccessMode::RW, &i);
    // The out-of-bounds message prints a NaN float as "nan".
    EXPECT_EQ(s.Set(std::nanf("")).message, "Set Value nan is out of bounds.");
}

struct WrapperCase {
    int32_t order;
    SettingResult ownResult;
    SettingResult wrappedResult;
    std::vector<std::string> journal;
    int32_t code;
};

TEST(SettingKinds, WrapperOrderAndShortCut)
{
    // Order 0 runs the own setter first and order 1 the wrapped one first; a failure of the first
    // stops the second, while a failure of the second still shows both calls, and the failing code
    // is returned in either case.
    const WrapperCase cases[] = {
        {0, {}, {}, {"own.set", "wrapped.set"}, 0},
        {1, {}, {}, {"wrapped.set", "own.set"}, 0},
        {0, {-5, "own failed"}, {}, {"own.set"}, -5},
        {1, {}, {-6, "wrapped failed"}, {"wrapped.set"}, -6},
        {0, {}, {-6, "wrapped failed"}, {"own.set", "wrapped.set"}, -6},
    };
    for (const auto& c : cases) {
        std::vector<std::string> journal;
        // Both probes write into the same journal, recording the order of the calls.
        Probe own{int32_t(0), 0, 0, c.ownResult, &journal, "own"};
        Probe inner{int32_t(0), 0, 0, c.wrappedResult, &journal, "wrapped"};
        auto wrapper = std::make_shared<SI::WrapperSetting>(AccessMode::RW, own.Getter(), own.Setter(), c.order);
        wrapper->SetWrappedSetting(std::make_shared<SI::RemoteSetting>(AccessMode::RW, inner.Getter(), inner.Setter()));
        EXPECT_EQ(wrapper->Set(int32_t(3)).code, c.code) << "order " << c.order;
        EXPECT_EQ(journal, c.journal) << "order " << c.order;
    }
}

TEST(SettingKinds, WrapperReadsLeaveTheLaterValue)
{
    // Get runs both getters once a setting is wrapped, and the later one's value remains: order 0
    // runs own then wrapped, giving 20, and order 1 gives 10.
    for (int32_t order : {0, 1}) {
        std::vector<std::string> journal;
        Probe own{int32_t(10), 0, 0, {}, &journal, "own"};
        Probe inner{int32_t(20), 0, 0, {}, &journal, "wrapped"};
        SI::WrapperSetting wrapper(AccessMode::RW, own.Getter(), own.Setter(), order);
        SettingValue out;
        ASSERT_EQ(wrapper.Get(out).code, 0);
        EXPECT_EQ(out, SettingValue(int32_t(10))); // nothing wrapped yet: own getter only
        wrapper.SetWrappedSetting(std::make_shared<SI::RemoteSetting>(AccessMode::RW, inner.Getter(), inner.Setter()));
        journal.clear();
        ASSERT_EQ(wrapper.Get(out).code, 0);
        EXPECT_EQ(out, SettingValue(int32_t(order ? 10 : 20)));
        EXPECT_EQ(journal.front(), order ? "wrapped.get" : "own.get");
    }
}

TEST(SettingKinds, WrappedLimitsRefuseBeforeOwnSetter)
{
    std::vector<std::string> journal;
    Probe own{int32_t(0), 0, 0, {}, &journal, "own"};
    SI::WrapperSetting wrapper(AccessMode::RW, own.Getter(), own.Setter(), 1);
    wrapper.SetWrappedSetting(std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(1), nullptr,
                                                                 SettingLimitRange{1, 4}));
    // With order 1 the wrapped local runs first; its limits [1, 4] refuse 9, so the own setter
    // never runs.
    EXPECT_EQ(wrapper.Set(int32_t(9)).code, -102);
    EXPECT_TRUE(journal.empty());
    SettingValue out;
    EXPECT_EQ(wrapper.GetMin(out).code, -105); // the wrapper's own (absent) limits
}

// ---- registry ----

class RegistryTest : public testing::Test {
protected:
    // A fresh registry per test, held by shared_ptr so a setting can refer to it through a
    // weak_ptr.
    std::shared_ptr<SI> registry = std::make_shared<SI>();
};

TEST_F(RegistryTest, NamesIgnoreAsciiCase)
{
    auto s = std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(1));
    registry->AddSetting("OutlierFilterSigma", s);
    for (const char* name : {"OutlierFilterSigma", "OUTLIERFILTERSIGMA", "outlierfiltersigma"}) {
        std::shared_ptr<SI::BaseSetting> found;
        ASSERT_EQ(registry->GetSetting(name, found).code, 0) << name;
        EXPECT_EQ(found, s);
    }
    std::shared_ptr<SI::BaseSetting> found = s;
    // A failed look-up leaves found as it was.
    SettingResult r = registry->GetSetting("OutlierFilterSIGMAX", found);
    EXPECT_EQ(r.code, -105);
    EXPECT_EQ(r.message, "OutlierFilterSIGMAX not found in FeatureMap");
    EXPECT_EQ(found, s); // unchanged

    // Only A-Z fold: bytes above 127 stay distinct.
    registry->AddSetting("\xC4x", std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(1)));
    EXPECT_EQ(registry->GetSetting("\xE4x", found).code, -105);
}

TEST_F(RegistryTest, WrapperAndPlainComposeInEitherOrder)
{
    // In either registration order the wrapper is found under the name and wraps the plain
    // setting, so one Set reaches both setters.
    for (bool wrapperFirst : {true, false}) {
        SI reg;
        Probe own, inner;
        auto wrapper = std::make_shared<SI::WrapperSetting>(AccessMode::RW, own.Getter(), own.Setter(), 0);
        auto plain = std::make_shared<SI::RemoteSetting>(AccessMode::RW, inner.Getter(), inner.Setter());
        if (wrapperFirst) {
            reg.AddSetting("AcquisitionStart", wrapper);
            reg.AddSetting("acquisitionstart", plain);
        } else {
            reg.AddSetting("AcquisitionStart", plain);
            reg.AddSetting("ACQUISITIONSTART", wrapper);
        }
        std::shared_ptr<SI::BaseSetting> found;
        ASSERT_EQ(reg.GetSetting("AcquisitionStart", found).code, 0);
        EXPECT_EQ(found, wrapper);
        EXPECT_EQ(wrapper->GetWrappedSetting(), plain);
        ASSERT_EQ(reg.SetSettingValue("acquisitionStart", int32_t(1)).code, 0);
        EXPECT_EQ(own.sets, 1);
        EXPECT_EQ(inner.sets, 1);
    }

    // A second wrapper wraps the first.
    Probe a, b;
    auto first = std::make_shared<SI::WrapperSetting>(AccessMode::RW, a.Getter(), a.Setter(), 1);
    auto second = std::make_shared<SI::WrapperSetting>(AccessMode::RW, b.Getter(), b.Setter(), 1);
    registry->AddSetting("DeviceReset", first);
    // Adding a wrapper onto a wrapper makes the new one wrap the old.
    registry->AddSetting("DeviceReset", second);
    std::shared_ptr<SI::BaseSetting> found;
    registry->GetSetting("DeviceReset", found);
    EXPECT_EQ(found, second);
    EXPECT_EQ(second->GetWrappedSetting(), first);
}

TEST_F(RegistryTest, PlainDuplicateThrowsAfterOneErrorLine)
{
    ScratchTmpDir tmp;
    auto& log = SdkLogger::Instance();
    const std::string path = tmp.Path() + "/dup.log";
    // Logging goes to a file so the error line can be read back afterwards.
    ASSERT_TRUE(log.OpenLogFile(path));

    auto first = std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(1));
    registry->AddSetting("Gain", first);
    try {
        // A second plain setting under the same name in another case throws without the overwrite
        // flag, and the first stays registered.
        registry->AddSetting("GAIN", std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(2)));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Trying to overwrite existing setting. Use unique setting names!!");
    }
    log.CloseLogFile();

    // Keeps each line from its " [" level tag on, dropping the prefix before it; lines end in "\r"
    // because getline strips only the "\n".
    std::istringstream lines(ReadFileText(path));
    std::vector<std::string> logged;
    for (std::string line; std::getline(lines, line);)
        if (line.find("[") != std::string::npos)
            logged.push_back(line.substr(line.find(" [") + 1));
    EXPECT_THAT(logged, ElementsAre("[ERROR]: Settings Exception on: GAIN - Trying to overwrite existing setting. "
                                    "Use unique setting names!!\r"));

    std::shared_ptr<SI::BaseSetting> found;
    registry->GetSetting("gain", found);
    EXPECT_EQ(found, first);

    auto replacement = std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(3));
    // The third argument replaces the existing setting instead of throwing.
    registry->AddSetting("Gain", replacement, true);
    registry->GetSetting("gain", found);
    EXPECT_EQ(found, replacement);

    // A null setting is refused with the same exception type.
    EXPECT_THROW(registry->AddSetting("Empty", nullptr), std::invalid_argument);
}

TEST_F(RegistryTest, ValueAccessByName)
{
    registry->AddSetting("IntValue", std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(42)));
    registry->AddSetting("FloatValue", std::make_shared<SI::LocalSetting>(AccessMode::RW, 1.5f));
    registry->AddSetting("Hidden", std::make_shared<SI::LocalSetting>(AccessMode::WO, int32_t(1)));

    int32_t out = -1;
    ASSERT_EQ(registry->GetIntSettingValue("intvalue", out).code, 0);
    EXPECT_EQ(out, 42);

    out = -1;
    // An int read of a float setting gives -103 and leaves out at -1; a write-only setting gives
    // -107 and an unknown name -105.
    SettingResult r = registry->GetIntSettingValue("FloatValue", out);
    EXPECT_EQ(r.code, -103);
    EXPECT_EQ(r.message, "Get setting value type missmatch.");
    EXPECT_EQ(out, -1);
    EXPECT_EQ(registry->GetIntSettingValue("Hidden", out).code, -107);
    r = registry->GetIntSettingValue("Nope", out);
    EXPECT_EQ(r.code, -105);
    EXPECT_EQ(r.message, "Nope not found in FeatureMap");

    EXPECT_EQ(registry->SetSettingValue("INTVALUE", int32_t(7)).code, 0);
    SettingValue v;
    ASSERT_EQ(registry->GetSettingValue("IntValue", v).code, 0);
    EXPECT_EQ(v, SettingValue(int32_t(7)));
    EXPECT_EQ(registry->SetSettingValue("Missing", int32_t(7)).code, -105);
}

TEST_F(RegistryTest, RemoveAndIterate)
{
    for (const char* name : {"b_Second", "A_First", "c_Third"})
        registry->AddSetting(name, std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(1)));
    std::vector<std::string> keys;
    registry->ForEachSetting([&](const std::string& key, const std::shared_ptr<SI::BaseSetting>&) {
        keys.push_back(key);
    });
    // Iteration yields keys lower-cased and sorted.
    EXPECT_THAT(keys, ElementsAre("a_first", "b_second", "c_third"));

    // held keeps the removed setting alive; removing a name that is absent is silent.
    std::shared_ptr<SI::BaseSetting> held;
    registry->GetSetting("B_SECOND", held);
    registry->RemoveSetting("b_second");
    registry->RemoveSetting("not there");
    EXPECT_EQ(registry->GetSetting("b_Second", held).code, -105);
    SettingValue v;
    EXPECT_EQ(held->Get(v).code, 0); // still alive for its holder
}

TEST_F(RegistryTest, SettingFunctionsMayUseTheRegistry)
{
    // A weak_ptr avoids a cycle: the registry owns the setting, whose functions would otherwise
    // own the registry.
    std::weak_ptr<SI> weak = registry;
    auto reentrant = std::make_shared<SI::RemoteSetting>(
        AccessMode::RW,
        [weak](SettingValue& out) {
            int32_t v = 0;
            auto r = weak.lock()->GetIntSettingValue("Target", v);
            out = v;
            return r;
        },
        [weak](const SettingValue& v) {
            auto reg = weak.lock();
            // The setter adds a setting and writes another while SetSettingValue on "Reentrant" is
            // still running; success shows such calls from inside setting functions do not
            // deadlock.
            reg->AddSetting("Created", std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(0)));
            return reg->SetSettingValue("Target", v);
        });
    registry->AddSetting("Reentrant", reentrant);
    registry->AddSetting("Target", std::make_shared<SI::LocalSetting>(AccessMode::RW, int32_t(0)));
    ASSERT_EQ(registry->SetSettingValue("Reentrant", int32_t(5)).code, 0);
    SettingValue v;
    // The getter reads "Target", which the earlier Set wrote through to 5.
    ASSERT_EQ(registry->GetSettingValue("Reentrant", v).code, 0);
    EXPECT_EQ(v, SettingValue(int32_t(5)));
}

} // namespace
