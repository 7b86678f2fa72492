#include "core/Bootstrap.h"

namespace GenTLCore {

// No logging layer in this build yet; the bootstrap then keeps the direct
// layer active.
GenTLSrv* CreateLoggedService(GenTLSrvDirect& /*direct*/) { return nullptr; }

}  // namespace GenTLCore
