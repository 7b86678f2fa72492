#pragma once

#include <exception>
#include <new>
#include <string>

#include "sdk/core/QuelmarSdk.h"
#include "sdk/foundation/SdkLogger.h"

// No exception may leave a Quelmar_ function: the caller is C code (or the
// producer, whose consumer is C code). Anything thrown answers -4 with an
// ERROR line naming the function.
template <class F>
int GuardedCall(const char* function, F&& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            SdkLogger::Instance().LogError(std::string(function) + ": unexpected exception: " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            SdkLogger::Instance().LogError(std::string(function) + ": unexpected exception");
        } catch (...) {
        }
    }
    return QUELMAR_UNHANDLED;
}
