#pragma once
// The SDK functions a SensorInterface calls, gathered in one table so that a
// test can drive the object with a scripted stand-in (statuses and answers
// the emulator cannot produce) while production code passes the real SDK.

#include "sdk/core/QuelmarSdk.h"

namespace GenTLCore::Virel {

struct SensorSdkFunctions {
  int (*ReadData)(SensorHandle_t* handle, const char* query, char* buffer, int size);
  int (*WriteData)(SensorHandle_t* handle, const char* command);
  int (*RegisterFrameCallback)(SensorHandle_t* handle, FrameCallback_t callback, void* userData);
  int (*UnregisterFrameCallback)(SensorHandle_t* handle);
  int (*ReleaseFrame)(FrameHandle_t* frame);
};

// The SDK's own functions. Inline, so that the SDK symbols are referenced
// only by code that actually asks for this table.
inline const SensorSdkFunctions& QuelmarSdkFunctions() {
  static const SensorSdkFunctions functions{&Quelmar_ReadData, &Quelmar_WriteData, &Quelmar_RegisterFrameCallback,
                                            &Quelmar_UnregisterFrameCallback, &Quelmar_ReleaseFrame};
  return functions;
}

}  // namespace GenTLCore::Virel
