// A joinable thread with scheduling control. Threads started here block every
// signal, so signals sent to the process reach the consumer's own threads.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/RecursiveMutex.h"

namespace GenTLCore {

class SimpleThread {
 public:
  SimpleThread();
  // Joins a thread that is still running. Subclasses whose Run uses their own
  // members must join in their own destructor (MemFunThread does).
  virtual ~SimpleThread();
  SimpleThread(const SimpleThread&) = delete;
  SimpleThread& operator=(const SimpleThread&) = delete;

  // Starts Run on a new thread. False when already started and not yet
  // joined, or when the thread cannot be created. Stored scheduling
  // parameters are applied to the new thread.
  bool Start();
  // Waits for the thread to end; nothing when it was not started. The body
  // must not call Join on its own thread object.
  void Join();
  // True from a successful Start to the next Join (even after Run returned).
  bool IsRunning();

  // Stores the parameters; applies them at once to a running thread and
  // answers whether that worked, else they are applied by the next Start.
  bool SetSchedulingParameters(int policy, int priority);
  // Asks for the calling thread's priority plus one (SCHED_RR unless the
  // caller runs SCHED_FIFO or SCHED_RR already).
  bool RaisePriority();
  // Running: the thread's actual parameters; else the stored ones (0, 0 when
  // none are stored).
  bool GetSchedulingParameters(int& policy, int& priority);
  // Forgets the stored parameters; a running thread keeps its scheduling.
  void ResetSchedulingParameters();
  // The name the next Start gives the thread (shown by ps and debuggers; at
  // most 15 characters are kept).
  void SetName(const char* name);

 protected:
  // The thread body.
  virtual void Run() = 0;

 private:
  static void* Entry(void* self);

  pthread_t thread_;
  bool running_;
  RecursiveMutex mutex_;
  int32_t policy_;
  int32_t priority_;
  bool paramsStored_;
  char name_[16];
};

// Always true on this platform: scheduling policy and priority can be read
// and set.
bool IsSchedulingPolicyImplemented();

// A thread whose body is a member function of an owner object.
class MemFunThread : public SimpleThread {
 public:
  class ThreadExecutor {
   public:
    virtual ~ThreadExecutor() = default;
    virtual void Run() = 0;
  };

  template <class T, class R>
  class MemFunThreadExecutor : public ThreadExecutor {
   public:
    MemFunThreadExecutor(R (T::*fn)(), T* object) : fn_(fn), object_(object) {}
    void Run() override { (object_->*fn_)(); }

   private:
    R (T::*fn_)();
    T* object_;
  };

  MemFunThread() = default;
  template <class T, class R>
  MemFunThread(T* object, R (T::*fn)()) : executor_(new MemFunThreadExecutor<T, R>(fn, object)) {}
  // Joins a running thread before the executor goes.
  ~MemFunThread() override;

  // Binds the body; only while the thread is not running.
  template <class T, class R>
  void SetExecutor(T* object, R (T::*fn)()) {
    SetExecutor(new MemFunThreadExecutor<T, R>(fn, object));
  }
  // Takes ownership; replaces (and deletes) the previous executor.
  void SetExecutor(ThreadExecutor* executor);

 protected:
  void Run() override;

 private:
  ThreadExecutor* executor_ = nullptr;
};

}  // namespace GenTLCore
