#pragma once

// The sensor SDK's C interface: connection, text commands, frames, discovery
// and network configuration. Every function answers an SDK result code
// (0 success, negative failure) unless stated otherwise, and no exception
// leaves any of them.
//
// Frame callbacks run on the sensor's stream consumer thread while the SDK's
// dispatcher lock is held: a callback may call the frame-handle functions
// (Quelmar_ReleaseFrame included) but must not register or unregister a frame
// callback of its own sensor, nor call any function that takes that sensor's
// handle (Quelmar_ReadData, Quelmar_WriteData, Quelmar_Disconnect, ...).

#include <cstddef>
#include <cstdint>

// SDK result codes.
enum QuelmarResult : int {
    QUELMAR_OK = 0,
    QUELMAR_INVALID_HANDLE = -1,
    QUELMAR_NOT_CONNECTED = -2,
    QUELMAR_TIMEOUT = -3,
    QUELMAR_UNHANDLED = -4,
    QUELMAR_ARGUMENT_NULLPTR = -101,
    QUELMAR_ARGUMENT_OUT_OF_RANGE = -102,
    QUELMAR_ARGUMENT_INVALID = -103,
    QUELMAR_RETURN_BUFFER_TOO_SMALL = -104,
    QUELMAR_FEATURE_NOT_FOUND = -105,
    QUELMAR_FEATURE_NOT_WRITEABLE = -106,
    QUELMAR_FEATURE_NOT_READABLE = -107,
    QUELMAR_DEVICE_BUSY = -108,
    QUELMAR_FEATURE_NOT_AVAILABLE = -109,
    QUELMAR_SOCKET_COMMUNICATION = -201,
    QUELMAR_DATA_NOT_AVAILABLE = -202,
    QUELMAR_NOT_AUTHORIZED = -203,
    QUELMAR_PROTOCOL_ERROR = -204,
    QUELMAR_DATA_STREAM_ERROR = -301,
    QUELMAR_DATA_CORRUPTION = -302,
    QUELMAR_PROCESSING_FAILED = -303,
    QUELMAR_INSUFFICIENT_MEMORY = -304,
    QUELMAR_FILE_NOT_FOUND = -401,
    QUELMAR_FILE_ACCESS_DENIED = -402,
    QUELMAR_FILE_WRITE_ERROR = -403,
    QUELMAR_FILE_NOT_LOADED = -404,
    QUELMAR_FILE_FORMAT_INVALID = -405,
};

// Opaque handles: a sensor handle is its sensor core's address, a frame
// handle its scan's address. Callers compare them as pointer values only.
struct SensorHandle_t;
struct FrameHandle_t;

extern "C" {
typedef void (*FrameCallback_t)(FrameHandle_t* frame, void* userData);
}

// The discovered-sensor record, 840 bytes. Texts are NUL-terminated.
struct SensorInfo {
    int32_t size;  // in: the caller's record size (at least 837); out: bytes copied
    char serialNumber[64];
    char articleNumber[64];
    char mac[64];
    char ip[64];
    char mask[64];
    char gateway[64];
    char deviceType[64];
    char state[64];
    char firmwareVersion[64];
    char hardwareVersion[64];
    char userDefinedName[128];
    char qurappConnectedTo[64];
    uint8_t authentication;
    uint8_t padding[3];
};
static_assert(sizeof(SensorInfo) == 840, "SensorInfo is 840 bytes");
static_assert(offsetof(SensorInfo, authentication) == 836, "SensorInfo layout");

// One component of a frame, 136 bytes; the caller sets size (at least 136).
#pragma pack(push, 1)
struct ComponentInfo {
    uint32_t size;
    uint32_t index;
    uint64_t dataSize;
    uint64_t timestamp;
    uint64_t typeId;
    uint32_t pixelFormat;
    uint32_t sizeX;
    uint32_t sizeY;
    uint32_t bitsPerPixel;
    uint32_t regionOffsetX;
    uint32_t regionOffsetY;
    uint32_t partCount;
    uint16_t paddingX;
    uint16_t paddingY;
    uint16_t groupId;
    uint16_t sourceId;
    uint16_t regionId;
    uint8_t isMetadata;
    uint8_t isValid;
    char pixelFormatName[64];
};
#pragma pack(pop)
static_assert(sizeof(ComponentInfo) == 136, "ComponentInfo is 136 bytes");
static_assert(offsetof(ComponentInfo, pixelFormatName) == 72, "ComponentInfo layout");

extern "C" {
// Connection. address: IPv4 text, or "OfflineMode" / "0.0.0.0" for a core
// without connections. Null on failure; the same handle for an address that
// is already connected.
SensorHandle_t* Quelmar_Connect(const char* address, int timeoutMs);
int Quelmar_Disconnect(SensorHandle_t* handle);
int Quelmar_GetSensorStatus(SensorHandle_t* handle, int* status);
int Quelmar_GetVersion(char* buffer, int size);

// Text commands ("SetName=value", "GetName", free commands). A null handle
// uses the process-wide, empty settings registry.
int Quelmar_WriteData(SensorHandle_t* handle, const char* command);
int Quelmar_ReadData(SensorHandle_t* handle, const char* query, char* buffer, int size);

// Discovery and network configuration over UDP.
int Quelmar_DiscoverSensors(int* count);
int Quelmar_GetSensorInfo(int index, SensorInfo* info);
int Quelmar_SetNetworkConfiguration(const char* articleNumber, const char* serialNumber,
                                    const char* ip, const char* mask, const char* gateway,
                                    const char* userDefinedName);

// Frames.
int Quelmar_RegisterFrameCallback(SensorHandle_t* handle, FrameCallback_t callback, void* userData);
int Quelmar_UnregisterFrameCallback(SensorHandle_t* handle);
int Quelmar_GetFrame(SensorHandle_t* handle, FrameHandle_t** frame, int32_t timeoutMs);
int Quelmar_ReleaseFrame(FrameHandle_t* frame);
int Quelmar_GetRawData(FrameHandle_t* frame, void* buffer, int32_t size);
// Copies the container's bytes [offset, offset + size) (size may exceed
// 2 GiB): 0; -101 null frame or buffer; -103 frame not held or a range
// beyond the container.
int Quelmar_GetRawDataRange(FrameHandle_t* frame, uint64_t offset, void* buffer, uint64_t size);
int Quelmar_GetFrameID(FrameHandle_t* frame, uint64_t* id);
int Quelmar_GetDataSize(FrameHandle_t* frame, uint64_t* size);
int Quelmar_GetRangeData(FrameHandle_t* frame, void* buffer, int32_t size);
int Quelmar_GetIntensityData(FrameHandle_t* frame, void* buffer, int32_t size);
int Quelmar_GetComponentData(FrameHandle_t* frame, uint32_t pixelFormat, void* buffer, int32_t size);
int Quelmar_GetComponentDataByIndex(FrameHandle_t* frame, uint32_t index, void* buffer, int32_t size);
int Quelmar_GetChunkData(FrameHandle_t* frame, uint32_t chunkId, void* buffer, int32_t size);
int Quelmar_GetChunkDataByIndex(FrameHandle_t* frame, uint32_t index, void* buffer, int32_t size);
int Quelmar_GetNumberOfChunks(FrameHandle_t* frame, int32_t* count);
int Quelmar_GetNumberOfComponents(FrameHandle_t* frame, int32_t* count);
int Quelmar_GetChunkInfo(FrameHandle_t* frame, uint32_t chunkId, uint32_t* index, uint32_t* length);
int Quelmar_GetChunkInfoByIndex(FrameHandle_t* frame, uint32_t index, uint32_t* chunkId, uint32_t* length);
int Quelmar_GetComponentInfo(FrameHandle_t* frame, uint32_t pixelFormat, ComponentInfo* info);
int Quelmar_GetComponentInfoByIndex(FrameHandle_t* frame, uint32_t index, ComponentInfo* info);
}

// Declared without C linkage: their symbol names carry their parameter types.
// Raw bytes onto the control connection (the bool and the int are not used).
// 0 when all went out; -2 not connected; -101 null data, -103 negative
// length (nothing sent); -201 failed send, after which the connection closes.
int Quelmar_WriteBuffer(SensorHandle_t* handle, const unsigned char* data, int length, bool flag, int option);
// Uploads a sensor database file behind "SdbUpload=<size>\r" in one write.
// progress is optional: when given it is called once, with 100, after the
// upload. 0 when all bytes went out; -401 file not opened; -405 its size
// unknown or too large; -404 file not read whole (nothing sent); -2 or -201
// from the write.
int Quelmar_UploadDatabase(SensorHandle_t* handle, const char* path, void (*progress)(uint16_t));
