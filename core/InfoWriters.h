// The one way every GenTL information query hands a typed value to the
// caller's (type, buffer, size) outputs: pointer checks, size queries,
// too-small buffers, and the failure recorded as the thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/GenTL.h"

namespace GenTLCore {

GC_ERROR WriteInfoInt32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value);
GC_ERROR WriteInfoUInt32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value);
GC_ERROR WriteInfoUInt64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value);
GC_ERROR WriteInfoBool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value);
GC_ERROR WriteInfoSizeT(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, size_t value);
GC_ERROR WriteInfoPtr(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* value);
// Size reported: text length + 1; a text with an embedded NUL is copied only
// up to it.
GC_ERROR WriteInfoString(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const std::string& text);
GC_ERROR WriteInfoBuffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* data,
                         size_t length);
// The identifier queries: no type pointer; a null buffer is the size query.
GC_ERROR WriteStringBuffer(char* pBuffer, size_t* piSize, const std::string& text);

}  // namespace GenTLCore
