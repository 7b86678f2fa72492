#pragma once
// Load-time wiring of the producer and its teardown at unload.
//
// At load the product's first static initialiser calls BootstrapAtLoad (or
// the same steps one by one): the framework helpers are acquired, the
// release is registered as an exit step of the library, the product's
// branding and library are built and the service layers are put in front
// of the library; the active service object becomes the exports' service
// pointer.
//
// At unload, the still-initialised library is closed before any load-time
// object that its close could touch is destroyed: the first successful
// GCInitLib registers an exit step that runs ahead of the destructors of
// every object built at load (exit steps run in reverse order of
// registration). That step clears the service pointer, switches logging
// and error recording off and closes (or pins) the library. The release
// registered at load runs last and deletes the layers and the helpers.

#include "core/modules/CountedPtr.h"
#include "core/GenTLSrv.h"

namespace GenTLCore {

class GenTLBranding;
class GenTLLibrary;
class GenTLSrvDirect;
class StaticInitializationHelper;

struct BootstrapFactories {
  CountedPtr<GenTLBranding> (*brandingFactory)() = nullptr;
  CountedPtr<GenTLLibrary> (*libraryFactory)() = nullptr;
  // Optional; the bootstrap owns what it returns.
  StaticInitializationHelper* (*extraHelperFactory)() = nullptr;
};

// Takes one reference on the framework helpers; the first creates them.
void AcquireStaticHelpers() noexcept;
// Drops one reference; the last one tears everything down.
void ReleaseStaticHelpers() noexcept;
// Builds the service object once and returns the active one, or null when
// it cannot (every later call returns the first call's result).
GenTLSrv* InitializeService(const BootstrapFactories& factories) noexcept;
// The whole load sequence: acquire, register the release, build, publish.
GenTLSrv* BootstrapAtLoad(const BootstrapFactories& factories) noexcept;

// Registers the early unload step once per process; called after a
// successful library initialisation.
void ArmUnloadRelease() noexcept;
// The early unload step itself (idempotent).
void RunUnloadRelease() noexcept;

// The logging layer's factory: a service that logs each call and forwards
// it to `direct`; null keeps the direct layer active.
GenTLSrv* CreateLoggedService(GenTLSrvDirect& direct);

}  // namespace GenTLCore
