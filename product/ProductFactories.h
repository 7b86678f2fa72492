#pragma once
// The two factories from which the load-time bootstrap builds the producer.
// Each makes a new object with a use count of 1; an allocation failure
// passes on as std::bad_alloc after what was made is released.

#include "core/GenTLBranding.h"
#include "core/GenTLLibrary.h"
#include "core/modules/CountedPtr.h"

namespace GenTLCore::Virel {

CountedPtr<GenTLBranding> CreateProductBranding();
CountedPtr<GenTLLibrary> CreateProductLibrary();

// The product's load-time registration: hands both factories to the
// bootstrap and publishes the service object it builds. Runs once, first
// among the library's load-time work.
void RegisterProduct() noexcept;

}  // namespace GenTLCore::Virel
