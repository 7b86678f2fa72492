#pragma once

#include <string>

namespace QtlTest {

// "alive" while the registry, a load-time object built after the
// registration, still exists; "destroyed" afterwards.
std::string TestRegistryDescribe();

}  // namespace QtlTest
