#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "sdk/scan/PointcloudProcessingStep.h"
#include "sdk/scan/ScanComponents.h"

// Runs on one component object of a scan; throws for a kind it cannot handle.
class BaseProcessingEngine {
public:
    virtual ~BaseProcessingEngine() = default;
    virtual bool Process(std::shared_ptr<ComponentBase> component) = 0;
};

// Runs its steps, in registration order, on components of kind T and tells
// through anyStepEnabledChanged whether any step is enabled, each time any
// step's enabled state is set (also when the answer stays the same).
template <typename T>
class ProcessingEngine : public BaseProcessingEngine {
public:
    using Step = PointcloudProcessingStep<T>;

    ProcessingEngine() = default;
    ProcessingEngine(const ProcessingEngine&) = delete;
    ProcessingEngine& operator=(const ProcessingEngine&) = delete;

    ~ProcessingEngine() override
    {
        // The steps may outlive the engine: their signals must not reach it.
        for (auto& c : allConnections_)
            c.disconnect();
    }

    // Enabled steps in order; the first that answers false ends the run.
    bool Process(std::shared_ptr<ComponentBase> component) override
    {
        auto cloud = std::dynamic_pointer_cast<T>(component);
        if (!cloud)
            throw std::runtime_error("Wrong Component Type passed to non compatible processing engine");
        for (const auto& step : Steps()) {
            if (step->IsEnabled() && !step->Process(cloud))
                return false;
        }
        return true;
    }

    // A step registered twice runs twice.
    void RegisterProcessingStep(std::shared_ptr<Step> step)
    {
        if (!step)
            return;
        {
            std::lock_guard<std::mutex> lock(stepsMutex_);
            steps.push_back(step);
        }
        auto connection = step->enabledChanged.connect([this](bool) { anyStepEnabledChanged(AnyStepEnabled()); });
        std::lock_guard<std::mutex> lock(stepsMutex_);
        allConnections_.push_back(connection);
        stepConnections[step.get()] = connection;
    }

    boost::signals2::signal<void(bool)> anyStepEnabledChanged;

private:
    // Called under a step's mutex (from its setter): the list lock is taken
    // after step mutexes, never before one.
    std::vector<std::shared_ptr<Step>> Steps() const
    {
        std::lock_guard<std::mutex> lock(stepsMutex_);
        return steps;
    }

    bool AnyStepEnabled() const
    {
        for (const auto& step : Steps()) {
            if (step->IsEnabled())
                return true;
        }
        return false;
    }

    mutable std::mutex stepsMutex_;
    std::vector<std::shared_ptr<Step>> steps;
    std::map<const Step*, boost::signals2::connection> stepConnections;
    std::vector<boost::signals2::connection> allConnections_;
};
