#pragma once
// The service interface behind the exported GenTL functions: one pure
// operation per export, in the order of the GenTL function list, with the
// export's parameters and result. GenTLSrvDirect does the work; a logging
// layer can stand in front of it by implementing the same interface and
// forwarding every call.

#include <atomic>

#include "core/GenTLFunctionList.h"

namespace GenTLCore {

class GenTLSrv {
public:
  virtual ~GenTLSrv() = default;

#define QTL_DECLARE_PURE(name, params, args) virtual GC_ERROR name params = 0;
  QTL_GENTL_FUNCTIONS(QTL_DECLARE_PURE)
#undef QTL_DECLARE_PURE
};

// The process-wide service object read by every export. Null while none
// exists: before the bootstrap ran, when it could not build one, and again
// from the start of the unload on, so that calls arriving after our
// teardown (a consumer's static destructors) are refused instead of
// reaching deleted objects. Not owning.
extern std::atomic<GenTLSrv*> g_ServicePointer;

inline GenTLSrv* CurrentService() noexcept { return g_ServicePointer.load(std::memory_order_acquire); }

}  // namespace GenTLCore

namespace GenTLCore {

// For the exports' last line of defence: records "<function>: ..." for an
// exception that would otherwise leave the C interface and returns `code`.
// Never throws.
GC_ERROR ReportUnexpectedException(const char* function, GC_ERROR code) noexcept;

}  // namespace GenTLCore
