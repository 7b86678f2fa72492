// The product's first load-time step. It runs ahead of every other static
// initialiser of the library (the module descriptions and the sensor SDK's
// process-wide objects come later), so its exit step, the release of the
// framework helpers, runs after theirs at unload.

#include "core/Bootstrap.h"
#include "product/ProductFactories.h"

namespace GenTLCore::Virel {

void RegisterProduct() noexcept {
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
