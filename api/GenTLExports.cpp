// The exported GenTL functions. Each one hands its arguments unchanged to the
// process-wide service object and returns its answer; without a service
// object GCInitLib answers GC_ERR_ERROR and every other function
// GC_ERR_NOT_INITIALIZED. No exception leaves this file.

#include <new>
#include <string_view>

#include "api/GenTL.h"
#include "core/GenTLSrv.h"

namespace {

constexpr GC_ERROR NoServiceResult(std::string_view function) {
  return function == "GCInitLib" ? GC_ERR_ERROR : GC_ERR_NOT_INITIALIZED;
}

}  // namespace

#define QTL_DEFINE_EXPORT(name, params, args)                                                \
  GC_API name params {                                                                       \
    try {                                                                                    \
      GenTLCore::GenTLSrv* const service = GenTLCore::CurrentService();                      \
      if (service == nullptr) return NoServiceResult(#name);                                 \
      return service->name args;                                                             \
    } catch (const std::bad_alloc&) {                                                        \
      return GenTLCore::ReportUnexpectedException(#name, GC_ERR_OUT_OF_MEMORY);       \
    } catch (...) {                                                                          \
      return GenTLCore::ReportUnexpectedException(#name, GC_ERR_ERROR);               \
    }                                                                                        \
  }

extern "C" {
QTL_GENTL_FUNCTIONS(QTL_DEFINE_EXPORT)
}
