#pragma once

#include <cstddef>
#include <cstdint>

// PFNC names of pixel format codes. Code 0 is "InvalidPixelFormat"; a code
// that has no PFNC name is "UnknownPixelFormat". The texts are static.
const char* GetPixelFormatName(uint32_t pixelFormat);

struct PixelFormatName {
    uint32_t code;
    const char* name;
};

// The named codes in ascending order (code 0 not included).
const PixelFormatName* GetPixelFormatTable(size_t& count);
