#include "core/GenTLSrv.h"

#include <string>

#include "core/TLSControl.h"

namespace GenTLCore {

std::atomic<GenTLSrv*> g_ServicePointer{nullptr};

GC_ERROR ReportUnexpectedException(const char* function, GC_ERROR code) noexcept {
  try {
    std::string text(function);
    text += code == GC_ERR_OUT_OF_MEMORY ? ": out of memory" : ": Internal error, unexpected exception";
    SetLastError(code, text);
  } catch (...) {
    // Without memory for the text the code alone has to do.
  }
  return code;
}

}  // namespace GenTLCore
