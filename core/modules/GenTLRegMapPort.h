#pragma once

#include <string>

#include "core/modules/GenTLPort.h"
#include "core/modules/GenTLRegisterMap.h"

namespace GenTLCore {

// A port whose register space is its own register map. Port information
// comes from the branding and from the two naming hooks.
class GenTLRegMapPort : public GenTLPort, public GenTLRegisterMap {
 public:
  GenTLRegMapPort();
  ~GenTLRegMapPort() override = 0;

  GC_ERROR Read(uint64_t address, void* buffer, size_t* size) override;
  GC_ERROR Write(uint64_t address, const void* buffer, size_t* size) override;
  GC_ERROR GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) override;

  // False refuses every read, write and port information query with -1003.
  virtual bool IsPortImplemented();
  virtual std::string GetModuleName() = 0;  // PORT_INFO_MODULE
  virtual std::string GetPortName() = 0;    // PORT_INFO_PORTNAME

  // Feature persistence and register streaming: the core hooks belong to the
  // framework modules, the TL-specific ones to the product's module classes.
  virtual bool OnCoreFeaturePersistenceBegin();
  virtual bool OnCoreFeaturePersistenceEnd();
  virtual bool OnCoreRegisterStreamingBegin();
  virtual bool OnCoreRegisterStreamingEnd();
  virtual bool OnTLFeaturePersistenceBegin();
  virtual bool OnTLFeaturePersistenceEnd();
  virtual bool OnTLRegisterStreamingBegin();
  virtual bool OnTLRegisterStreamingEnd();
};

}  // namespace GenTLCore
