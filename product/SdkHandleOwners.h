#pragma once
// Which product object holds each SDK sensor handle. The SDK answers the same
// handle for an address that is connected already, and a handle value is a
// core's address that can come back for another sensor once disconnected:
// whoever connects claims the handle here, and only its claimant may use or
// disconnect it.

#include "sdk/core/QuelmarSdk.h"

namespace GenTLCore::Virel {

namespace SdkHandleOwners {

// True when the handle was free or is already held by owner; false when
// another owner holds it (nothing changes then). Null handles are refused.
bool Claim(SensorHandle_t* handle, const void* owner);
// Frees the handle when owner holds it; true then.
bool Release(SensorHandle_t* handle, const void* owner);
// The holder, or null.
const void* OwnerOf(SensorHandle_t* handle);
// Moves a held handle from one owner to another (a device taking over a
// probe's connection); false when from does not hold it.
bool Transfer(SensorHandle_t* handle, const void* from, const void* to);
// Deletes the table; the library's last unload step (the table lives through
// the unload-time close of the devices).
void ReleaseTable();

}  // namespace SdkHandleOwners

}  // namespace GenTLCore::Virel
