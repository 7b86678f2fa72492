#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>

// Holds a process-wide object made on first use. The object is not a static
// object on purpose: its destructor would then run among the exit steps,
// while SDK threads and the GenTL library's unload-time close may still use
// it. It lives until Release(), which a library that contains the SDK calls
// as its very last unload step, once every thread that could use it has
// ended: otherwise the object would outlive the library's code and data and
// be lost for good when the library is unloaded. A use after Release makes a
// new object, so a late caller never meets a dead one.
//
// The holder is constant-initialised and has no destructor, so it is usable
// at any moment of load and unload; declare it constinit.
template <class T>
class ReleasableInstance {
public:
    constexpr ReleasableInstance() = default;
    ReleasableInstance(const ReleasableInstance&) = delete;
    ReleasableInstance& operator=(const ReleasableInstance&) = delete;

    // The object; make() (returning a new T*) creates it when there is none.
    template <class Make>
    T& Get(Make&& make)
    {
        T* object = object_.load(std::memory_order_acquire);
        if (object != nullptr)
            return *object;
        std::lock_guard<std::mutex> lock(mutex_);
        object = object_.load(std::memory_order_relaxed);
        if (object == nullptr) {
            object = make();
            object_.store(object, std::memory_order_release);
        }
        return *object;
    }

    // Deletes the object, if there is one.
    void Release()
    {
        T* object = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            object = object_.exchange(nullptr, std::memory_order_acq_rel);
        }
        delete object;
    }

private:
    std::atomic<T*> object_{nullptr};
    std::mutex mutex_;
};

static_assert(std::is_trivially_destructible_v<std::mutex> && std::is_trivially_destructible_v<std::atomic<void*>>,
              "ReleasableInstance must not register a static destructor");
