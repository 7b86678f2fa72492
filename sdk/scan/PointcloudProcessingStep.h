#pragma once

#include <memory>
#include <mutex>

#include <boost/signals2/signal.hpp>

// Base of the steps that filter a point cloud in place. A step locks `mutex`
// in Process and in its setters (and hands it to its lockable settings), so a
// setting change never overlaps a run. Whenever a setter stores the enabled
// state it emits enabledChanged with it while still holding the mutex;
// receivers may ask every step's IsEnabled from there, which is why IsEnabled
// must never take the mutex.
template <typename T>
class PointcloudProcessingStep {
public:
    PointcloudProcessingStep() : mutex(std::make_shared<std::mutex>()) {}
    virtual ~PointcloudProcessingStep() = default;
    PointcloudProcessingStep(const PointcloudProcessingStep&) = delete;
    PointcloudProcessingStep& operator=(const PointcloudProcessingStep&) = delete;

    // Filters the cloud in place; false stops the later steps for this cloud.
    virtual bool Process(std::shared_ptr<T> cloud) = 0;
    virtual bool IsEnabled() = 0;

    boost::signals2::signal<void(bool)> enabledChanged;

protected:
    std::shared_ptr<std::mutex> mutex;
};
