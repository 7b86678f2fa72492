#include "core/BrandingControl.h"

#include <atomic>
#include <mutex>

#include "core/DefaultBranding.h"

namespace GenTLCore {

namespace {
std::atomic<BrandingControl*> g_instance{nullptr};
std::atomic<bool> g_deleted{false};
std::mutex g_createMutex;  // trivially destructible: safe at unload
}  // namespace

DefaultBranding& DefaultBranding::Instance() {
  // Never destroyed: code running late at process exit may still ask.
  static DefaultBranding* instance = new DefaultBranding();
  return *instance;
}

BrandingControl* BrandingControl::Instance() {
  BrandingControl* p = g_instance.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> lock(g_createMutex);
  p = g_instance.load(std::memory_order_acquire);
  if (p || g_deleted.load()) return p;
  p = new BrandingControl();
  g_instance.store(p, std::memory_order_release);
  return p;
}

void BrandingControl::DeleteInstance() { delete g_instance.load(std::memory_order_acquire); }

BrandingControl::~BrandingControl() {
  // Deleting the instance (directly or through DeleteInstance) retires it
  // for good: GetBranding answers the default branding from then on.
  std::lock_guard<std::mutex> lock(g_createMutex);
  BrandingControl* self = this;
  if (g_instance.compare_exchange_strong(self, nullptr)) g_deleted.store(true);
}

void BrandingControl::Install(const CountedPtr<GenTLBranding>& branding) {
  // The assignment takes the new reference before dropping the old one.
  branding_ = branding;
}

GenTLBranding* GetBranding() {
  BrandingControl* control = BrandingControl::Instance();
  if (control) {
    if (GenTLBranding* b = control->Get()) return b;
  }
  return &DefaultBranding::Instance();
}

}  // namespace GenTLCore
