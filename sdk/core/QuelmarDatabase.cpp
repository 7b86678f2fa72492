// The C function that uploads a sensor database file.

#include "sdk/core/CApiGuard.h"
#include "sdk/core/KelvoCore.h"
#include "sdk/core/QuelmarSdk.h"
#include "sdk/core/SensorRegistry.h"

int Quelmar_UploadDatabase(SensorHandle_t* handle, const char* path, void (*progress)(uint16_t))
{
    return GuardedCall("Quelmar_UploadDatabase", [&] {
        return SensorRegistry::Instance().WithSensor(handle, [&](SensorWrapper& wrapper) {
            // The path is checked inside WithSensor, so an unknown handle is reported before a
            // null path; progress is passed on unchecked and may be null.
            if (!path) return static_cast<int>(QUELMAR_ARGUMENT_NULLPTR);
            return wrapper.core->UploadDatabase(path, progress);
        });
    });
}
