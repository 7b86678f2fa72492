// A module with every persistence and streaming hook recorded.
#pragma once

#include <string>
#include <vector>

#include "core/modules/GenTLModule.h"

namespace qtltest {

// Each persistence and streaming hook logs its name and returns false only when that name is in
// refusing. Both hook families share names, so refusing "coreBegin" makes
// OnCoreFeaturePersistenceBegin and OnCoreRegisterStreamingBegin both return false.
class TestModule : public GenTLCore::GenTLModule {
 public:
  std::string GetID() override { return "TEST_MODULE"; }
  std::string GetModuleName() override { return "TLTest"; }
  std::string GetPortName() override { return "TestPort"; }

  // Answers of the hooks, by name; unnamed hooks answer true.
  std::vector<std::string> refusing;
  // Hook names in call order, refused calls included.
  std::vector<std::string> calls;

  bool OnCoreFeaturePersistenceBegin() override { return Hook("coreBegin"); }
  bool OnCoreFeaturePersistenceEnd() override { return Hook("coreEnd"); }
  bool OnTLFeaturePersistenceBegin() override { return Hook("tlBegin"); }
  bool OnTLFeaturePersistenceEnd() override { return Hook("tlEnd"); }
  bool OnCoreRegisterStreamingBegin() override { return Hook("coreBegin"); }
  bool OnCoreRegisterStreamingEnd() override { return Hook("coreEnd"); }
  bool OnTLRegisterStreamingBegin() override { return Hook("tlBegin"); }
  bool OnTLRegisterStreamingEnd() override { return Hook("tlEnd"); }

 private:
  // The name is logged before the refusal check, so every call is recorded whatever it answers.
  bool Hook(const char* name) {
    calls.push_back(name);
    for (const std::string& r : refusing)
      if (r == name) return false;
    return true;
  }
};

}  // namespace qtltest
