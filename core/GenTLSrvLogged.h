#pragma once
// The logging service layer: stands in front of the direct layer when call
// logging was asked for at load. Each call writes one "TLCall" line with its
// arguments, is forwarded unchanged, and writes one line with the result
// code, its name and what the call gave back; both at level Info. Below that
// level a call is a plain forward after one level test.
//
// The layer changes no argument, output or result and records no error, so
// the consumer sees the same behaviour with and without it.

#include "core/GenTLSrv.h"

namespace GenTLCore {

class GenTLSrvLogged final : public GenTLSrv {
public:
  // Does not take ownership: the bootstrap deletes this layer first and the
  // direct layer after it.
  explicit GenTLSrvLogged(GenTLSrv& direct) noexcept : direct_(&direct) {}
  ~GenTLSrvLogged() override = default;

  GenTLSrvLogged(const GenTLSrvLogged&) = delete;
  GenTLSrvLogged& operator=(const GenTLSrvLogged&) = delete;

#define QTL_DECLARE_LOGGED(name, params, args) GC_ERROR name params override;
  QTL_GENTL_FUNCTIONS(QTL_DECLARE_LOGGED)
#undef QTL_DECLARE_LOGGED

private:
  // The logging path of each operation.
#define QTL_DECLARE_LOGGING(name, params, args) [[gnu::noinline]] GC_ERROR Log##name params;
  QTL_GENTL_FUNCTIONS(QTL_DECLARE_LOGGING)
#undef QTL_DECLARE_LOGGING

  GenTLSrv* const direct_;
};

}  // namespace GenTLCore
