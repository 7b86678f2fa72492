#pragma once

#include <cstdint>
#include <memory>

#include "sdk/core/QuelmarSdk.h"
#include "sdk/stream/GenDCComponent.h"

// Fills the caller's record with one component of a scan: 0, -101 null
// record, -103 empty component or a record size below 136 (record then left
// as it was), -202 no parts. Bytes of a larger record beyond 136 are not
// touched. Logs nothing.
int32_t FillComponentInfo(const std::shared_ptr<GenDCComponent>& component, uint32_t index, ComponentInfo* info);
