#include "core/SimpleThread.h"

#include <sched.h>
#include <signal.h>

#include <cstring>

namespace GenTLCore {

namespace {

// Locks the object mutex when it exists (a failed creation runs unlocked).
class ObjectLock {
 public:
  explicit ObjectLock(RecursiveMutex& m) : m_(m) { m_.Lock(); }
  ~ObjectLock() { m_.Unlock(); }

 private:
  RecursiveMutex& m_;
};

bool ApplyScheduling(pthread_t t, int policy, int priority) {
  sched_param p{};
  p.sched_priority = priority;
  return pthread_setschedparam(t, policy, &p) == 0;
}

}  // namespace

SimpleThread::SimpleThread()
    : thread_(), running_(false), policy_(0), priority_(0), paramsStored_(false), name_() {}

SimpleThread::~SimpleThread() { Join(); }

void* SimpleThread::Entry(void* self) {
  static_cast<SimpleThread*>(self)->Run();
  return nullptr;
}

bool SimpleThread::Start() {
  ObjectLock lock(mutex_);
  if (running_) return false;
  // Block every signal before creating the thread, so that it inherits the
  // full mask and no signal can reach it before it runs.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = pthread_create(&thread_, nullptr, &SimpleThread::Entry, this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) return false;
  running_ = true;
  if (name_[0] != '\0') pthread_setname_np(thread_, name_);  // cosmetic: failure ignored
  if (paramsStored_) ApplyScheduling(thread_, policy_, priority_);  // failure ignored
  return true;
}

void SimpleThread::Join() {
  ObjectLock lock(mutex_);
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
}

bool SimpleThread::IsRunning() {
  ObjectLock lock(mutex_);
  return running_;
}

bool SimpleThread::SetSchedulingParameters(int policy, int priority) {
  ObjectLock lock(mutex_);
  paramsStored_ = true;
  policy_ = policy;
  priority_ = priority;
  if (running_) return ApplyScheduling(thread_, policy, priority);
  return true;
}

bool SimpleThread::RaisePriority() {
  int policy = 0;
  sched_param p{};
  if (pthread_getschedparam(pthread_self(), &policy, &p) != 0) return false;
  if (policy != SCHED_FIFO && policy != SCHED_RR) policy = SCHED_RR;
  return SetSchedulingParameters(policy, p.sched_priority + 1);
}

bool SimpleThread::GetSchedulingParameters(int& policy, int& priority) {
  ObjectLock lock(mutex_);
  if (!running_) {
    policy = paramsStored_ ? policy_ : 0;
    priority = paramsStored_ ? priority_ : 0;
    return true;
  }
  int pol = 0;
  sched_param p{};
  if (pthread_getschedparam(thread_, &pol, &p) != 0) return false;
  policy = pol;
  priority = p.sched_priority;
  return true;
}

void SimpleThread::ResetSchedulingParameters() {
  ObjectLock lock(mutex_);
  paramsStored_ = false;
  policy_ = 0;
  priority_ = 0;
}

void SimpleThread::SetName(const char* name) {
  ObjectLock lock(mutex_);
  std::strncpy(name_, name != nullptr ? name : "", sizeof name_ - 1);
  name_[sizeof name_ - 1] = '\0';
}

bool IsSchedulingPolicyImplemented() { return true; }

MemFunThread::~MemFunThread() {
  // The body may still run: join before the executor (and, for the caller,
  // the owner) goes away.
  Join();
  delete executor_;
}

void MemFunThread::SetExecutor(ThreadExecutor* executor) {
  if (executor_ == executor) return;
  delete executor_;
  executor_ = executor;
}

void MemFunThread::Run() {
  if (executor_) executor_->Run();
}

}  // namespace GenTLCore
