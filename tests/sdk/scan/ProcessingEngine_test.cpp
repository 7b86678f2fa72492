/*
 * Tests ProcessingEngine for point clouds using JournalStep, a step that writes its name to a
 * shared journal and answers a settable result. Fixture registers four such steps in a fixed order
 * and records every anyStepEnabledChanged value. The tests check that only enabled steps run, in
 * registration order, and that a false answer stops the later ones. They also check the signal
 * sent on each enable write, a step registered twice, refused component kinds, and that a step
 * outliving its engine is disconnected.
 */
#include "sdk/scan/ProcessingEngine.h"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sdk/scan/support/ProcessingTestSupport.h"

namespace {

using Engine = ProcessingEngine<PointCloud_XYZ32f>;
using Step = PointcloudProcessingStep<PointCloud_XYZ32f>;

// Appends its name to a shared journal; answers `result`.
class JournalStep : public Step {
public:
    // The journal is held by reference, so it must outlive the step.
    JournalStep(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
    bool Process(std::shared_ptr<PointCloud_XYZ32f>) override
    {
        // Takes the step's mutex, as SetEnabled does, while writing the journal.
        std::lock_guard<std::mutex> lock(*mutex);
        journal_.push_back(name_);
        return result;
    }
    bool IsEnabled() override { return enabled_; }
    void SetEnabled(bool on)
    {
        std::lock_guard<std::mutex> lock(*mutex);
        enabled_ = on;
        // Emits on every call, even when the state does not change; the signal test relies on
        // this.
        enabledChanged(on);
    }
    bool result = true;

private:
    std::string name_;
    std::vector<std::string>& journal_;
    std::atomic<bool> enabled_{false};
};

struct Fixture {
    // Declared before steps, so it is constructed before the steps take a reference to it.
    std::vector<std::string> journal;
    Engine engine;
    std::vector<bool> signals;
    std::shared_ptr<JournalStep> steps[4] = {
        std::make_shared<JournalStep>("area", journal), std::make_shared<JournalStep>("outlier", journal),
        std::make_shared<JournalStep>("median", journal), std::make_shared<JournalStep>("transform", journal)};
    Fixture()
    {
        for (auto& s : steps)
            engine.RegisterProcessingStep(s);
        engine.anyStepEnabledChanged.connect([this](bool any) { signals.push_back(any); });
    }
    bool Run() { return engine.Process(proc_test::Cloud({{1, 2, 3}})); }
};

TEST(ProcessingEngine, RunsEnabledStepsInRegistrationOrder)
{
    Fixture f;
    EXPECT_TRUE(f.Run());
    EXPECT_TRUE(f.journal.empty());

    for (auto& s : f.steps)
        s->SetEnabled(true);
    EXPECT_TRUE(f.Run());
    EXPECT_EQ(f.journal, (std::vector<std::string>{"area", "outlier", "median", "transform"}));

    f.journal.clear();
    for (int i : {0, 1, 3})
        f.steps[i]->SetEnabled(false);
    EXPECT_TRUE(f.Run());
    EXPECT_EQ(f.journal, std::vector<std::string>{"median"});
}

TEST(ProcessingEngine, AStepAnsweringFalseStopsTheLaterOnes)
{
    Fixture f;
    for (auto& s : f.steps)
        s->SetEnabled(true);
    f.steps[1]->result = false;
    EXPECT_FALSE(f.Run());
    EXPECT_EQ(f.journal, (std::vector<std::string>{"area", "outlier"}));
}

TEST(ProcessingEngine, EverySetOfAnEnabledStateSignalsWhetherAnyStepIsEnabled)
{
    Fixture f;
    // After each write the engine emits whether any step is on. Enabling 2, enabling 2 again,
    // enabling 0 and disabling 2 while 0 is still on all give true. Disabling 0, then disabling 3
    // while it is already off, both give false.
    f.steps[2]->SetEnabled(true);
    f.steps[2]->SetEnabled(true);
    f.steps[0]->SetEnabled(true);
    f.steps[2]->SetEnabled(false);
    f.steps[0]->SetEnabled(false);
    f.steps[3]->SetEnabled(false);
    EXPECT_EQ(f.signals, (std::vector<bool>{true, true, true, true, false, false}));
}

TEST(ProcessingEngine, AStepRegisteredTwiceRunsTwice)
{
    Fixture f;
    f.engine.RegisterProcessingStep(f.steps[1]);
    f.steps[1]->SetEnabled(true);
    EXPECT_TRUE(f.Run());
    // Both registrations run the same step, and one SetEnabled reaches the engine through each
    // connection.
    EXPECT_EQ(f.journal, (std::vector<std::string>{"outlier", "outlier"}));
    // Both connections still answer.
    EXPECT_EQ(f.signals, (std::vector<bool>{true, true}));
}

TEST(ProcessingEngine, RefusesOtherComponentKinds)
{
    Fixture f;
    uint16_t pixels[4] = {};
    auto mono = std::make_shared<Intensity_Mono12>(pixels, 2, 2, false);
    // A component of another kind and a null pointer both throw the same runtime_error.
    for (const std::shared_ptr<ComponentBase>& c : {std::shared_ptr<ComponentBase>(mono), std::shared_ptr<ComponentBase>()}) {
        try {
            f.engine.Process(c);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Wrong Component Type passed to non compatible processing engine");
        }
    }
}

TEST(ProcessingEngine, StepsOutlivingTheEngineNoLongerReachIt)
{
    std::vector<std::string> journal;
    auto step = std::make_shared<JournalStep>("s", journal);
    {
        Engine engine;
        engine.RegisterProcessingStep(step);
    }
    step->SetEnabled(true); // must not call into the destroyed engine
    // Destroying the engine removed its connection from the step's signal.
    EXPECT_EQ(step->enabledChanged.num_slots(), 0u);
}

} // namespace
