/*
 * Translates SDK status codes into display names and GenTL error codes through one fixed table
 * that FindRow searches in order. Any status without a row, including 0, resolves to the
 * UNKNOWN_ERROR row with GC_ERR_ERROR. CommandResultToGenTLError returns success for status 0
 * before any lookup; otherwise it records a message through SetLastError and returns the row's
 * code.
 */
#include "product/CommandResult.h"

#include "core/TLSControl.h"

namespace GenTLCore::Virel {
namespace {

struct StatusRow {
  int32_t status;
  const char* name;
  GC_ERROR code;
};

// Several statuses share one GenTL code, e.g. -101 to -103 all give GC_ERR_INVALID_PARAMETER, so
// only the name in the message tells them apart.
constexpr StatusRow kStatusRows[] = {
    {-1, "INVALID_HANDLE", GC_ERR_INVALID_HANDLE},
    {-2, "NOT_CONNECTED", GC_ERR_NOT_AVAILABLE},
    {-3, "TIMEOUT", GC_ERR_TIMEOUT},
    {-4, "UNHANDLED", GC_ERR_ABORT},
    {-101, "ARGUMENT_NULLPTR", GC_ERR_INVALID_PARAMETER},
    {-102, "ARGUMENT_OUT_OF_RANGE", GC_ERR_INVALID_PARAMETER},
    {-103, "ARGUMENT_INVALID", GC_ERR_INVALID_PARAMETER},
    {-104, "RETURN_BUFFER_TOO_SMALL", GC_ERR_BUFFER_TOO_SMALL},
    {-105, "FEATURE_NOT_FOUND", GC_ERR_NOT_IMPLEMENTED},
    {-106, "FEATURE_NOT_WRITEABLE", GC_ERR_ACCESS_DENIED},
    {-107, "FEATURE_NOT_READABLE", GC_ERR_ACCESS_DENIED},
    {-108, "DEVICE_BUSY", GC_ERR_BUSY},
    {-109, "FEATURE_NOT_AVAILABLE", GC_ERR_NOT_AVAILABLE},
    {-201, "SOCKET_COMMUNICATION", GC_ERR_IO},
    {-202, "DATA_NOT_AVAILABLE", GC_ERR_NOT_AVAILABLE},
    {-203, "NOT_AUTHORIZED", GC_ERR_ACCESS_DENIED},
    {-204, "PROTOCOL_ERROR", GC_ERR_IO},
    {-301, "DATA_STREAM_ERROR", GC_ERR_IO},
    {-302, "DATA_CORRUPTION", GC_ERR_IO},
    {-303, "PROCESSING_FAILED", GC_ERR_ERROR},
    {-304, "INSUFFICIENT_MEMORY", GC_ERR_ERROR},
    {-401, "FILE_NOT_FOUND", GC_ERR_IO},
    {-402, "FILE_ACCESS_DENIED", GC_ERR_IO},
    {-403, "FILE_WRITE_ERROR", GC_ERR_IO},
    {-405, "FILE_FORMAT_INVALID", GC_ERR_IO},
};

constexpr StatusRow kUnknown = {0, "UNKNOWN_ERROR", GC_ERR_ERROR};

const StatusRow& FindRow(int32_t status) {
  for (const StatusRow& row : kStatusRows) {
    if (row.status == status) return row;
  }
  return kUnknown;
}

}  // namespace

const char* SdkStatusName(int32_t status) { return FindRow(status).name; }

GC_ERROR CommandResultToGenTLError(const CommandResult& result) {
  if (result.status == 0) return GC_ERR_SUCCESS;
  const StatusRow& row = FindRow(result.status);
  // For text GetWidth and status -3 this records "Command GetWidth failed with code -3 (TIMEOUT)"
  // with GC_ERR_TIMEOUT.
  SetLastError(row.code, "Command " + result.text + " failed with code " + std::to_string(result.status) + " (" +
                             row.name + ")");
  return row.code;
}

}  // namespace GenTLCore::Virel
