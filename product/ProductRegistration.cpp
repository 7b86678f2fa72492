// The product's first load-time step. It runs ahead of every other static
// initialiser of the library (the module descriptions and the sensor SDK's
// process-wide objects come later), so its exit steps, the release of the
// framework helpers and then of the process-wide state, run after theirs at
// unload.

#include <dlfcn.h>
#include <omp.h>

#include <cstdlib>

#include "core/Bootstrap.h"
#include "product/DeviceTagOV.h"
#include "product/ProductFactories.h"
#include "product/SdkHandleOwners.h"
#include "sdk/core/SdkRelease.h"
#include "sdk/foundation/AtUnload.h"

namespace GenTLCore::Virel {

namespace {

// The last exit step, at dlclose or at process exit. The framework's release
// has closed the devices and deleted the service layers by then, and the
// SDK's threads have ended: what the product and the SDK keep for the whole
// process goes now, as it would otherwise outlive the library.
void ReleaseProcessState() noexcept {
  DeviceTagOV::ReleaseKeptConnections();
  SdkHandleOwners::ReleaseTable();
  ReleaseSdkProcessState();
}

// The OpenMP runtime, loaded with the library, keeps state for the whole
// process from its own load on and parks its pool threads in its code: it
// must never be unloaded with us, so it stays loaded as it would for a
// program that links it.
void KeepOpenMpLoaded() noexcept {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&omp_get_max_threads), &info) != 0 && info.dli_fname != nullptr)
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

void RegisterProduct() noexcept {
  KeepOpenMpLoaded();
  // Registered before the bootstrap's own exit step, so it runs after it.
  (void)AtUnload(ReleaseProcessState);
  BootstrapFactories factories;
  factories.brandingFactory = CreateProductBranding;
  factories.libraryFactory = CreateProductLibrary;
  // Acquires the framework helpers, registers their release as an exit
  // step, builds the service layers and publishes the active one (none when
  // the load ran out of memory: the exports then answer "not initialised").
  (void)BootstrapAtLoad(factories);
}

namespace {

struct Registration {
  Registration() { RegisterProduct(); }
};

__attribute__((init_priority(101))) const Registration g_registration;

}  // namespace

}  // namespace GenTLCore::Virel
