// Holds the installed product branding; GetBranding answers it, or the
// default branding while none is installed.
#pragma once

#include "core/GenTLBranding.h"
#include "core/StaticInitializationHelper.h"
#include "core/modules/CountedPtr.h"

namespace GenTLCore {

class BrandingControl : public StaticInitializationHelper {
 public:
  // The one instance of the process, created on first use (thread-safe).
  // Null after DeleteInstance.
  static BrandingControl* Instance();
  // Deletes the instance at unload; GetBranding answers the default
  // branding afterwards.
  static void DeleteInstance();

  // Replaces the held branding; the previous one is released (deleted when
  // that was its last reference).
  void Install(const CountedPtr<GenTLBranding>& branding) override;
  void Shutdown() override {}
  // The installed branding or null.
  GenTLBranding* Get() const { return branding_.get(); }

  // Deleting the one instance retires it: Instance answers null afterwards.
  ~BrandingControl() override;

 private:
  BrandingControl() = default;
  CountedPtr<GenTLBranding> branding_;
};

// The branding in force: the installed one, else the default branding.
// Creates BrandingControl when it does not exist yet. Called from any thread
// without a lock (installation happens at load, before any call).
GenTLBranding* GetBranding();

}  // namespace GenTLCore
