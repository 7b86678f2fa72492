/*
 * Builds the process's single GenTL service at load and tears it down at unload.
 * AcquireStaticHelpers reference-counts the branding, logger and TLS singletons.
 * InitializeService, which builds only on its first call, installs the product branding and builds
 * a direct service over the library, plus a logged layer in front of it when the branding's
 * logging variable is set. BootstrapAtLoad publishes the result through g_ServicePointer.
 * RunUnloadRelease runs once, clearing the published pointer and shutting the helpers down, and
 * ReleaseStaticHelpers does the same on the last reference, then deletes the layers and
 * singletons.
 */
#include "core/Bootstrap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/BrandingControl.h"
#include "core/GenTLLibrary.h"
#include "core/GenTLSrvDirect.h"
#include "core/LoggerInit.h"
#include "core/StaticInitializationHelper.h"
#include "core/TLSControl.h"
#include "sdk/foundation/AtUnload.h"

namespace GenTLCore {

namespace {

// Counts acquisitions of the helper singletons: only the step from 0 to 1 creates them, and only
// the step from 1 to 0 deletes them.
std::atomic<uint64_t> g_helperReferences{0};
BrandingControl* g_brandingControl = nullptr;
LoggerInit* g_loggerInit = nullptr;
TLSControl* g_tlsControl = nullptr;
StaticInitializationHelper* g_extraHelper = nullptr;

// Counts InitializeService calls so that only the first one builds; later calls return whatever
// the first produced, null included.
std::atomic<uint64_t> g_initializations{0};
GenTLSrv* g_loggedLayer = nullptr;
GenTLSrvDirect* g_directLayer = nullptr;
// Points at either the logged layer or the direct layer and owns neither; DiscardLayers only nulls
// it.
GenTLSrv* g_activeService = nullptr;

std::atomic<bool> g_unloadArmed{false};
std::atomic<bool> g_unloadDone{false};

void DiscardLayers() noexcept {
  delete g_loggedLayer;
  g_loggedLayer = nullptr;
  delete g_directLayer;
  g_directLayer = nullptr;
  g_activeService = nullptr;
}

void UninstallBranding() noexcept {
  try {
    CountedPtr<GenTLBranding> none;
    if (g_brandingControl != nullptr) g_brandingControl->Install(none);
  } catch (...) {
  }
}

}  // namespace

void AcquireStaticHelpers() noexcept {
  if (g_helperReferences.fetch_add(1) != 0) return;
  try {
    g_brandingControl = BrandingControl::Instance();
    g_loggerInit = LoggerInit::Instance();
    g_tlsControl = TLSControl::Instance();
  } catch (...) {
    // Whatever was not created stays null; InitializeService then refuses.
  }
}

GenTLSrv* InitializeService(const BootstrapFactories& factories) noexcept {
  if (g_initializations.fetch_add(1) != 0) return g_activeService;
  if (g_brandingControl == nullptr || g_loggerInit == nullptr || g_tlsControl == nullptr) return nullptr;
  if (factories.brandingFactory == nullptr || factories.libraryFactory == nullptr) return nullptr;
  // The extra helper factory is optional, but once it is given, its failure aborts the whole load.
  if (factories.extraHelperFactory != nullptr) {
    try {
      g_extraHelper = factories.extraHelperFactory();
    } catch (...) {
      g_extraHelper = nullptr;
    }
    if (g_extraHelper == nullptr) return nullptr;
  }
  try {
    CountedPtr<GenTLBranding> branding = factories.brandingFactory();
    if (!branding) return nullptr;
    // The library's constructor already reads the product branding.
    g_brandingControl->Install(branding);
    CountedPtr<GenTLLibrary> library = factories.libraryFactory();
    if (!library) {
      UninstallBranding();
      return nullptr;
    }
    const bool closeAtUnload = branding->CloseLibraryAtUnload();
    g_directLayer = new GenTLSrvDirect(library, closeAtUnload);
    g_activeService = g_directLayer;
    const std::string loggingVariable = branding->GetLoggingEnvVarName();
    // An empty variable name turns the logged layer off, and a set variable of any value turns it
    // on; if CreateLoggedService returns null, the direct layer stays active.
    if (!loggingVariable.empty() && std::getenv(loggingVariable.c_str()) != nullptr) {
      g_loggedLayer = CreateLoggedService(*g_directLayer);
      if (g_loggedLayer != nullptr) g_activeService = g_loggedLayer;
    }
    g_loggerInit->Install(branding);
    g_tlsControl->Install(branding);
    if (g_extraHelper != nullptr) g_extraHelper->Install(branding);
    return g_activeService;
  } catch (...) {
    // Out of memory (or any failure) while loading: no service object, and
    // nothing may leave a static initialiser.
    DiscardLayers();
    UninstallBranding();
    return nullptr;
  }
}

GenTLSrv* BootstrapAtLoad(const BootstrapFactories& factories) noexcept {
  AcquireStaticHelpers();
  AtUnload(ReleaseStaticHelpers);
  GenTLSrv* const service = InitializeService(factories);
  // The release store pairs with the exports' acquire loads, so they see a fully built service; a
  // failed load publishes null.
  g_ServicePointer.store(service, std::memory_order_release);
  return service;
}

void ArmUnloadRelease() noexcept {
  if (g_directLayer == nullptr) return;  // not a service built at load
  // The exchange lets only the first caller register; a nonzero AtUnload result clears the flag so
  // that a later call can try again.
  if (g_unloadArmed.exchange(true)) return;
  if (AtUnload(RunUnloadRelease) != 0) g_unloadArmed.store(false);
}

void RunUnloadRelease() noexcept {
  if (g_unloadDone.exchange(true)) return;
  // From here on every export answers "not initialised", also for a
  // consumer whose own exit code calls us after our teardown.
  g_ServicePointer.store(nullptr, std::memory_order_release);
  if (g_loggerInit != nullptr) g_loggerInit->Shutdown();
  if (g_tlsControl != nullptr) g_tlsControl->Shutdown();
  if (g_brandingControl != nullptr) g_brandingControl->Shutdown();
  if (g_extraHelper != nullptr) g_extraHelper->Shutdown();
  if (g_directLayer != nullptr) g_directLayer->ReleaseLibraryAtUnload();
}

void ReleaseStaticHelpers() noexcept {
  uint64_t references = g_helperReferences.load();
  // Decrements without ever going below zero, so an unmatched release returns. For example, two
  // loads give 2: the first release sees 2 and returns, and the second sees 1 and tears down.
  do {
    if (references == 0) return;
  } while (!g_helperReferences.compare_exchange_weak(references, references - 1));
  if (references != 1) return;

  // Runs the shutdown first, which does nothing if the armed unload already ran it, so exports
  // answer null before the layers are deleted.
  RunUnloadRelease();
  DiscardLayers();
  delete g_extraHelper;
  g_extraHelper = nullptr;
  // Each global is nulled before its singleton is deleted, so the null checks in RunUnloadRelease
  // and InitializeService see null and not a freed object.
  g_tlsControl = nullptr;
  TLSControl::DeleteInstance();
  g_loggerInit = nullptr;
  LoggerInit::DeleteInstance();
  // GetBranding answers the default branding from here on, without
  // creating a new holder.
  g_brandingControl = nullptr;
  BrandingControl::DeleteInstance();
}

}  // namespace GenTLCore
