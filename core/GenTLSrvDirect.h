#pragma once
// The service layer that does the work of every exported function: it finds
// the object behind a handle in the library's handle pool with the kind the
// function expects, calls the object's operation, and enters or removes the
// handles of what the operation opens, creates or closes.

#include "core/modules/CountedPtr.h"
#include "core/GenTLLibrary.h"
#include "core/GenTLSrv.h"
#include "core/HandleRef.h"

namespace GenTLCore {

class GenTLSrvDirect : public GenTLSrv {
public:
  // closeLibraryAtUnload: whether the destructor closes a library that is
  // still initialised (true) or keeps the library object alive for good.
  GenTLSrvDirect(const CountedPtr<GenTLLibrary>& library, bool closeLibraryAtUnload);
  ~GenTLSrvDirect() override;

#define QTL_DECLARE_OVERRIDE(name, params, args) GC_ERROR name params override;
  QTL_GENTL_FUNCTIONS(QTL_DECLARE_OVERRIDE)
#undef QTL_DECLARE_OVERRIDE

  // Closes the library when it is still initialised and the switch says so;
  // otherwise pins the library object for the rest of the process. Run by
  // the destructor, and earlier by the unload sequence, whichever comes
  // first; later runs find nothing to do.
  void ReleaseLibraryAtUnload() noexcept;

  const CountedPtr<GenTLLibrary>& Library() const noexcept { return library_; }

private:
  template <class T, class Op>
  GC_ERROR Forward(void* handle, Op&& op) {
    HandleRef<T> object;
    const GC_ERROR rc = library_->LookupHandle(handle, object);
    if (rc != GC_ERR_SUCCESS) return rc;
    return op(*object);
  }


  CountedPtr<GenTLLibrary> library_;
  bool closeLibraryAtUnload_;
  bool released_ = false;
};

}  // namespace GenTLCore
