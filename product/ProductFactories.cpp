/*
 * Builds the product's branding and library objects, each newly allocated and wrapped in a
 * CountedPtr, for the load-time bootstrap.
 */
#include "product/ProductFactories.h"

#include "product/GenTLBrandingOV.h"
#include "product/GenTLLibraryOV.h"

namespace GenTLCore::Virel {

CountedPtr<GenTLBranding> CreateProductBranding() { return CountedPtr<GenTLBranding>(new GenTLBrandingOV()); }

CountedPtr<GenTLLibrary> CreateProductLibrary() { return CountedPtr<GenTLLibrary>(new GenTLLibraryOV()); }

}  // namespace GenTLCore::Virel
