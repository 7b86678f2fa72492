/*
 * Copies typed values into the caller's (type, buffer, size) outputs for GenTL get-info calls.
 * WriteNumeric handles fixed-width values and WriteBytes handles strings and byte blocks, each
 * behind thin typed wrappers. A null buffer makes the call a size query that reports the type and
 * the size needed. A buffer whose stated size is too small fails with GC_ERR_BUFFER_TOO_SMALL
 * before anything is written. Every failure passes through Fail, which records the code and text
 * with SetLastError and then returns the code.
 */
#include "core/InfoWriters.h"

#include <cstring>

#include "core/BrandingControl.h"
#include "core/TLSControl.h"

namespace GenTLCore {

namespace {

const char kBadSizePtrNumeric[] = "Invalid buffer size pointer in a get-info function.";
const char kBadSizePtr[] = "Output buffer size pointer set to NULL in a get-info function.";
const char kBadTypePtr[] = "Pointer for datatype value set to NULL in a get-info function.";
const char kSmallNumeric[] =
    "A buffer passed to the get-info function is too small to hold given numeric value.";
const char kSmallString[] =
    "A buffer passed to the get-info function is too small to hold given string value.";
const char kSmallBuffer[] =
    "A buffer passed to the get-info function is too small to hold given buffer data.";
const char kSmallIdString[] =
    "A string buffer passed to the function is too small to hold given string value.";

GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

// Asked of the branding at each check, so the leniency is decided call by call.
bool Relaxed() { return GetBranding()->RelaxedParameterChecks(); }

GC_ERROR WriteNumeric(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, INFO_DATATYPE type,
                      const void* value, size_t n) {
  // Without piSize the call is refused unless checks are relaxed and a buffer is given. With
  // piSize, a missing piType is refused unless checks are relaxed; under relaxed checks a null
  // piType is simply not written.
  if (!piSize) {
    if (!pBuffer || !Relaxed()) return Fail(GC_ERR_INVALID_PARAMETER, kBadSizePtrNumeric);
  } else if (!piType && !Relaxed()) {
    return Fail(GC_ERR_INVALID_PARAMETER, kBadTypePtr);
  }
  if (!pBuffer) {
    if (piType) *piType = type;
    *piSize = n;  // piSize is set here: a null buffer without it failed above
    return GC_ERR_SUCCESS;
  }
  if (!piSize) {
    // Relaxed checks: the value only, unchecked and unreported.
    std::memcpy(pBuffer, value, n);
    return GC_ERR_SUCCESS;
  }
  // An INT32 with *piSize 2 fails here and writes nothing; with *piSize 16 it copies 4 bytes and
  // sets *piSize to 4.
  if (*piSize < n) return Fail(GC_ERR_BUFFER_TOO_SMALL, kSmallNumeric);
  std::memcpy(pBuffer, value, n);
  if (piType) *piType = type;
  *piSize = n;
  return GC_ERR_SUCCESS;
}

GC_ERROR WriteBytes(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, INFO_DATATYPE type,
                    const void* data, size_t copyLength, size_t needed, const char* smallText) {
  // Unlike numeric values, strings and buffers need piSize even under relaxed checks.
  if (!piSize) return Fail(GC_ERR_INVALID_PARAMETER, kBadSizePtr);
  if (!piType && !Relaxed()) return Fail(GC_ERR_INVALID_PARAMETER, kBadTypePtr);
  if (pBuffer) {
    if (*piSize < needed) return Fail(GC_ERR_BUFFER_TOO_SMALL, smallText);
    // copyLength may be below needed: nothing is copied for a null data pointer, and a string
    // stops at its first NUL. The size reported is still `needed`.
    if (copyLength) std::memcpy(pBuffer, data, copyLength);
  }
  if (piType) *piType = type;
  *piSize = needed;
  return GC_ERR_SUCCESS;
}

}  // namespace

GC_ERROR WriteInfoInt32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value) {
  return WriteNumeric(piType, pBuffer, piSize, INFO_DATATYPE_INT32, &value, sizeof value);
}

GC_ERROR WriteInfoUInt32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value) {
  return WriteNumeric(piType, pBuffer, piSize, INFO_DATATYPE_UINT32, &value, sizeof value);
}

GC_ERROR WriteInfoUInt64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value) {
  return WriteNumeric(piType, pBuffer, piSize, INFO_DATATYPE_UINT64, &value, sizeof value);
}

GC_ERROR WriteInfoBool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value) {
  const uint8_t b = value ? 1 : 0;
  return WriteNumeric(piType, pBuffer, piSize, INFO_DATATYPE_BOOL8, &b, 1);
}

GC_ERROR WriteInfoSizeT(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, size_t value) {
  return WriteNumeric(piType, pBuffer, piSize, INFO_DATATYPE_SIZET, &value, sizeof value);
}

GC_ERROR WriteInfoPtr(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* value) {
  return WriteNumeric(piType, pBuffer, piSize, INFO_DATATYPE_PTR, &value, sizeof value);
}

GC_ERROR WriteInfoString(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const std::string& text) {
  // Up to an embedded NUL, with the terminating NUL.
  const size_t copy = std::strlen(text.c_str()) + 1;
  // For the 5-byte text "ab\0cd", 6 bytes are required and reported, but only "ab" and its NUL (3
  // bytes) are copied.
  return WriteBytes(piType, pBuffer, piSize, INFO_DATATYPE_STRING, text.c_str(), copy,
                    text.size() + 1, kSmallString);
}

GC_ERROR WriteInfoBuffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* data,
                         size_t length) {
  // A null data pointer copies nothing yet still reports `length` as the size.
  return WriteBytes(piType, pBuffer, piSize, INFO_DATATYPE_BUFFER, data, data ? length : 0, length,
                    kSmallBuffer);
}

GC_ERROR WriteStringBuffer(char* pBuffer, size_t* piSize, const std::string& text) {
  // There is no type pointer and no relaxed path here: the size pointer is always required.
  if (!piSize) return Fail(GC_ERR_INVALID_PARAMETER, kBadSizePtr);
  const size_t needed = text.size() + 1;
  if (pBuffer) {
    if (*piSize < needed) return Fail(GC_ERR_BUFFER_TOO_SMALL, kSmallIdString);
    std::memcpy(pBuffer, text.c_str(), std::strlen(text.c_str()) + 1);
  }
  *piSize = needed;
  return GC_ERR_SUCCESS;
}

}  // namespace GenTLCore
