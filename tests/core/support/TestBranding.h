// A branding for tests: the default answers with a few of them replaced.
#pragma once

#include <atomic>
#include <string>

#include "core/BrandingControl.h"
#include "core/DefaultBranding.h"

namespace qtltest {

class TestBranding : public GenTLCore::DefaultBranding {
 public:
  std::string prefix;
  std::string logLevelVar;
  std::string devicePortId;  // answer of the device-ID hook
  char marker = '\0';
  bool relaxed = false;
  std::atomic<int>* deleted = nullptr;

  ~TestBranding() override {
    if (deleted) ++*deleted;
  }
  std::string GetIdPrefix() const override { return prefix; }
  std::string GetLogLevelEnvVarName() const override { return logLevelVar; }
  std::string GetDevicePortId(const std::string&, const std::string&,
                              const std::string&) const override {
    return devicePortId;
  }
  char GetDirectProbeMarker() const override { return marker; }
  bool RelaxedParameterChecks() const override { return relaxed; }
};

// Installs a branding for one scope and puts the default back afterwards.
class ScopedBranding {
 public:
  explicit ScopedBranding(TestBranding* b) {
    GenTLCore::BrandingControl::Instance()->Install(GenTLCore::CountedPtr<GenTLCore::GenTLBranding>(b));
  }
  ~ScopedBranding() {
    GenTLCore::BrandingControl::Instance()->Install(GenTLCore::CountedPtr<GenTLCore::GenTLBranding>());
  }
};

}  // namespace qtltest
