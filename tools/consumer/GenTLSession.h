#pragma once
// The GenTL functions a consumer needs, loaded from a producer with dlopen,
// and a streaming session over them: list an interface's devices, open a
// sensor by its listed ID or by direct probe, read its PayloadSize, announce and queue buffers, start the stream and the device's
// acquisition by register, take delivered buffers, stop and close. Only the
// standard GenTL C functions are used. Shared by the demo consumer and the
// benchmarks.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "api/GenTL.h"

namespace QtlConsumer {

// Remote device registers of the sensor (the addresses its description gives).
constexpr uint64_t kPayloadSizeAddress = 0x50000014;       // uint32, RO
constexpr uint64_t kAcquisitionStartAddress = 0x50000018;  // uint32, WO (any value)
constexpr uint64_t kAcquisitionStopAddress = 0x5000001C;   // uint32, WO (any value)

struct Api {

  PGCGetInfo GCGetInfo = nullptr;
  PGCGetLastError GCGetLastError = nullptr;
  PGCInitLib GCInitLib = nullptr;
  PGCCloseLib GCCloseLib = nullptr;
  PGCReadPort GCReadPort = nullptr;
  PGCWritePort GCWritePort = nullptr;
  PGCRegisterEvent GCRegisterEvent = nullptr;
  PGCUnregisterEvent GCUnregisterEvent = nullptr;
  PEventGetData EventGetData = nullptr;
  PTLOpen TLOpen = nullptr;
  PTLClose TLClose = nullptr;
  PTLUpdateInterfaceList TLUpdateInterfaceList = nullptr;
  PTLGetNumInterfaces TLGetNumInterfaces = nullptr;
  PTLGetInterfaceID TLGetInterfaceID = nullptr;
  PTLGetInterfaceInfo TLGetInterfaceInfo = nullptr;
  PTLOpenInterface TLOpenInterface = nullptr;
  PIFClose IFClose = nullptr;
  PIFUpdateDeviceList IFUpdateDeviceList = nullptr;
  PIFGetNumDevices IFGetNumDevices = nullptr;
  PIFGetDeviceID IFGetDeviceID = nullptr;
  PIFGetDeviceInfo IFGetDeviceInfo = nullptr;
  PIFOpenDevice IFOpenDevice = nullptr;
  PDevGetPort DevGetPort = nullptr;
  PDevGetInfo DevGetInfo = nullptr;
  PDevGetNumDataStreams DevGetNumDataStreams = nullptr;
  PDevGetDataStreamID DevGetDataStreamID = nullptr;
  PDevOpenDataStream DevOpenDataStream = nullptr;
  PDevClose DevClose = nullptr;
  PDSAllocAndAnnounceBuffer DSAllocAndAnnounceBuffer = nullptr;
  PDSQueueBuffer DSQueueBuffer = nullptr;
  PDSRevokeBuffer DSRevokeBuffer = nullptr;
  PDSFlushQueue DSFlushQueue = nullptr;
  PDSStartAcquisition DSStartAcquisition = nullptr;
  PDSStopAcquisition DSStopAcquisition = nullptr;
  PDSGetBufferInfo DSGetBufferInfo = nullptr;
  PDSClose DSClose = nullptr;

  bool Load(void* library) {
    bool complete = true;
    const auto resolve = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      if (function == nullptr) {
        std::fprintf(stderr, "the producer does not export %s\n", name);
        complete = false;
      }
    };
#define QTL_RESOLVE(name) resolve(name, #name)
    QTL_RESOLVE(GCGetInfo);
    QTL_RESOLVE(GCGetLastError);
    QTL_RESOLVE(GCInitLib);
    QTL_RESOLVE(GCCloseLib);
    QTL_RESOLVE(GCReadPort);
    QTL_RESOLVE(GCWritePort);
    QTL_RESOLVE(GCRegisterEvent);
    QTL_RESOLVE(GCUnregisterEvent);
    QTL_RESOLVE(EventGetData);
    QTL_RESOLVE(TLOpen);
    QTL_RESOLVE(TLClose);
    QTL_RESOLVE(TLUpdateInterfaceList);
    QTL_RESOLVE(TLGetNumInterfaces);
    QTL_RESOLVE(TLGetInterfaceID);
    QTL_RESOLVE(TLGetInterfaceInfo);
    QTL_RESOLVE(TLOpenInterface);
    QTL_RESOLVE(IFClose);
    QTL_RESOLVE(IFUpdateDeviceList);
    QTL_RESOLVE(IFGetNumDevices);
    QTL_RESOLVE(IFGetDeviceID);
    QTL_RESOLVE(IFGetDeviceInfo);
    QTL_RESOLVE(IFOpenDevice);
    QTL_RESOLVE(DevGetPort);
    QTL_RESOLVE(DevGetInfo);
    QTL_RESOLVE(DevGetNumDataStreams);
    QTL_RESOLVE(DevGetDataStreamID);
    QTL_RESOLVE(DevOpenDataStream);
    QTL_RESOLVE(DevClose);
    QTL_RESOLVE(DSAllocAndAnnounceBuffer);
    QTL_RESOLVE(DSQueueBuffer);
    QTL_RESOLVE(DSRevokeBuffer);
    QTL_RESOLVE(DSFlushQueue);
    QTL_RESOLVE(DSStartAcquisition);
    QTL_RESOLVE(DSStopAcquisition);
    QTL_RESOLVE(DSGetBufferInfo);
    QTL_RESOLVE(DSClose);
#undef QTL_RESOLVE
    return complete;
  }

  // Prints a failed call with the producer's own explanation.
  bool Check(GC_ERROR rc, const char* call) const {
    if (rc == GC_ERR_SUCCESS) return true;
    GC_ERROR code = rc;
    char text[1024] = {};
    size_t size = sizeof text;
    if (GCGetLastError(&code, text, &size) != GC_ERR_SUCCESS) text[0] = '\0';
    std::fprintf(stderr, "%s failed: %d %s\n", call, rc, text);
    return false;
  }

  std::string LibInfo(TL_INFO_CMD command) const {
    INFO_DATATYPE type = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    return Check(GCGetInfo(command, &type, text, &size), "GCGetInfo") ? text : "?";
  }

  std::string InterfaceInfo(TL_HANDLE tl, const char* id, INTERFACE_INFO_CMD command) const {
    INFO_DATATYPE type = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    return Check(TLGetInterfaceInfo(tl, id, command, &type, text, &size), "TLGetInterfaceInfo") ? text : "?";
  }

  std::string DeviceInfo(DEV_HANDLE device, DEVICE_INFO_CMD command) const {
    INFO_DATATYPE type = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    return Check(DevGetInfo(device, command, &type, text, &size), "DevGetInfo") ? text : "?";
  }

  // A text about a listed device; "-" when the producer has none.
  std::string ListedInfo(IF_HANDLE itf, const char* id, DEVICE_INFO_CMD command) const {
    INFO_DATATYPE type = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    return IFGetDeviceInfo(itf, id, command, &type, text, &size) == GC_ERR_SUCCESS ? text : "-";
  }
};

// A device as its interface lists it.
struct ListedDevice {
  std::string id;
  std::string model;
  std::string serialNumber;
  std::string userDefinedName;
  std::string access;  // the access status by name
};

inline const char* AccessStatusName(int32_t status) {
  switch (status) {
    case DEVICE_ACCESS_STATUS_READWRITE: return "ReadWrite";
    case DEVICE_ACCESS_STATUS_READONLY: return "ReadOnly";
    case DEVICE_ACCESS_STATUS_NOACCESS: return "NoAccess";
    case DEVICE_ACCESS_STATUS_BUSY: return "Busy";
    case DEVICE_ACCESS_STATUS_OPEN_READWRITE: return "OpenReadWrite";
    case DEVICE_ACCESS_STATUS_OPEN_READONLY: return "OpenReadOnly";
    default: return "Unknown";
  }
}


// A buffer the producer delivered.
struct Delivered {
  BUFFER_HANDLE buffer = nullptr;
  const uint8_t* base = nullptr;
  size_t filled = 0;
  uint64_t frameId = 0;
  bool incomplete = false;
};

// One opened sensor with its data stream; Close (or the destructor) undoes
// every step taken, in reverse order, whatever failed on the way. Failures
// are printed with the producer's last-error text.
class Session {
 public:
  explicit Session(const Api& api) : api_(api) {}
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the interface and the sensor at address ("#ip#" probe).
  bool Open(TL_HANDLE tl, const std::string& interfaceId, const std::string& address) {
    return OpenInterface(tl, interfaceId) && OpenDevice("#ip#" + address);
  }

  bool OpenInterface(TL_HANDLE tl, const std::string& interfaceId) {
    return api_.Check(api_.TLOpenInterface(tl, interfaceId.c_str(), &itf_), "TLOpenInterface");
  }

  // Opens the sensor at address ("#ip#" probe) on an interface that the
  // caller opened and closes (several sessions on one interface).
  bool OpenOn(IF_HANDLE itf, const std::string& address) {
    itf_ = itf;
    ownsInterface_ = false;
    return OpenDevice("#ip#" + address);
  }

  // Asks the open interface to discover its devices, then lists them.
  bool UpdateDeviceList(std::vector<ListedDevice>& devices, uint64_t timeoutMs = 1000) {
    devices.clear();
    uint32_t count = 0;
    if (!api_.Check(api_.IFUpdateDeviceList(itf_, nullptr, timeoutMs), "IFUpdateDeviceList") ||
        !api_.Check(api_.IFGetNumDevices(itf_, &count), "IFGetNumDevices"))
      return false;
    for (uint32_t i = 0; i < count; ++i) {
      char id[512] = {};
      size_t size = sizeof id;
      if (!api_.Check(api_.IFGetDeviceID(itf_, i, id, &size), "IFGetDeviceID")) return false;
      ListedDevice d;
      d.id = id;
      d.model = api_.ListedInfo(itf_, id, DEVICE_INFO_MODEL);
      d.serialNumber = api_.ListedInfo(itf_, id, DEVICE_INFO_SERIAL_NUMBER);
      d.userDefinedName = api_.ListedInfo(itf_, id, DEVICE_INFO_USER_DEFINED_NAME);
      int32_t status = DEVICE_ACCESS_STATUS_UNKNOWN;
      INFO_DATATYPE type = 0;
      size = sizeof status;
      if (api_.IFGetDeviceInfo(itf_, id, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) != GC_ERR_SUCCESS)
        status = DEVICE_ACCESS_STATUS_UNKNOWN;
      d.access = AccessStatusName(status);
      devices.push_back(d);
    }
    return true;
  }

  // Opens a device of the open interface by its ID (a listed ID, or a
  // probe such as "#ip#" and an address) and its remote device's port.
  bool OpenDevice(const std::string& deviceId) {
    if (!api_.Check(api_.IFOpenDevice(itf_, deviceId.c_str(), DEVICE_ACCESS_CONTROL, &dev_), "IFOpenDevice"))
      return false;
    return api_.Check(api_.DevGetPort(dev_, &remote_), "DevGetPort");
  }

  bool ReadPayloadSize(uint32_t& payload) {
    size_t size = sizeof payload;
    return api_.Check(api_.GCReadPort(remote_, kPayloadSizeAddress, &payload, &size), "GCReadPort(PayloadSize)");
  }

  // Opens the first data stream and announces and queues count buffers of size bytes.
  bool OpenStream(uint32_t count, size_t size) {
    uint32_t streams = 0;
    if (!api_.Check(api_.DevGetNumDataStreams(dev_, &streams), "DevGetNumDataStreams")) return false;
    if (streams == 0) {
      std::fprintf(stderr, "the device has no data stream\n");
      return false;
    }
    char streamId[512] = {};
    size_t length = sizeof streamId;
    if (!api_.Check(api_.DevGetDataStreamID(dev_, 0, streamId, &length), "DevGetDataStreamID")) return false;
    if (!api_.Check(api_.DevOpenDataStream(dev_, streamId, &ds_), "DevOpenDataStream")) return false;
    for (uint32_t i = 0; i < count; ++i) {
      BUFFER_HANDLE buffer = nullptr;
      if (!api_.Check(api_.DSAllocAndAnnounceBuffer(ds_, size, nullptr, &buffer), "DSAllocAndAnnounceBuffer"))
        return false;
      buffers_.push_back(buffer);
      if (!api_.Check(api_.DSQueueBuffer(ds_, buffer), "DSQueueBuffer")) return false;
    }
    return api_.Check(api_.GCRegisterEvent(ds_, EVENT_NEW_BUFFER, &event_), "GCRegisterEvent");
  }

  // DSStartAcquisition, then AcquisitionStart by register.
  bool Start() {
    if (!api_.Check(api_.DSStartAcquisition(ds_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition"))
      return false;
    streaming_ = true;
    if (!WriteCommand(kAcquisitionStartAddress, "GCWritePort(AcquisitionStart)")) return false;
    acquiring_ = true;
    return true;
  }

  // AcquisitionStop by register, then DSStopAcquisition.
  bool Stop() {
    bool ok = true;
    if (acquiring_) {
      ok = WriteCommand(kAcquisitionStopAddress, "GCWritePort(AcquisitionStop)") && ok;
      acquiring_ = false;
    }
    if (streaming_) {
      ok = api_.Check(api_.DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition") && ok;
      streaming_ = false;
    }
    return ok;
  }

  // The next delivered buffer; false on a time-out or failure.
  bool Next(uint64_t waitMs, Delivered& out) {
    EVENT_NEW_BUFFER_DATA delivered{};
    size_t size = sizeof delivered;
    if (!api_.Check(api_.EventGetData(event_, &delivered, &size, waitMs), "EventGetData")) return false;
    out = Delivered{};
    out.buffer = delivered.BufferHandle;
    void* base = nullptr;
    bool8_t incomplete = 0;
    if (!BufferInfo(out.buffer, BUFFER_INFO_BASE, base, "DSGetBufferInfo(BASE)") ||
        !BufferInfo(out.buffer, BUFFER_INFO_SIZE_FILLED, out.filled, "DSGetBufferInfo(SIZE_FILLED)") ||
        !BufferInfo(out.buffer, BUFFER_INFO_FRAMEID, out.frameId, "DSGetBufferInfo(FRAMEID)") ||
        !BufferInfo(out.buffer, BUFFER_INFO_IS_INCOMPLETE, incomplete, "DSGetBufferInfo(IS_INCOMPLETE)"))
      return false;
    out.base = static_cast<const uint8_t*>(base);
    out.incomplete = incomplete != 0;
    return true;
  }

  bool Requeue(BUFFER_HANDLE buffer) { return api_.Check(api_.DSQueueBuffer(ds_, buffer), "DSQueueBuffer"); }

  PORT_HANDLE Remote() const { return remote_; }
  DEV_HANDLE Device() const { return dev_; }
  DS_HANDLE Stream() const { return ds_; }
  EVENT_HANDLE NewBufferEvent() const { return event_; }

  bool Close() {
    bool ok = Stop();
    if (event_ != nullptr) {
      ok = api_.Check(api_.GCUnregisterEvent(ds_, EVENT_NEW_BUFFER), "GCUnregisterEvent") && ok;
      event_ = nullptr;
    }
    if (ds_ != nullptr) {
      ok = api_.Check(api_.DSFlushQueue(ds_, ACQ_QUEUE_ALL_DISCARD), "DSFlushQueue") && ok;
      for (BUFFER_HANDLE buffer : buffers_)
        ok = api_.Check(api_.DSRevokeBuffer(ds_, buffer, nullptr, nullptr), "DSRevokeBuffer") && ok;
      buffers_.clear();
      ok = api_.Check(api_.DSClose(ds_), "DSClose") && ok;
      ds_ = nullptr;
    }
    if (dev_ != nullptr) {
      ok = api_.Check(api_.DevClose(dev_), "DevClose") && ok;
      dev_ = nullptr;
      remote_ = nullptr;
    }
    if (itf_ != nullptr && ownsInterface_) ok = api_.Check(api_.IFClose(itf_), "IFClose") && ok;
    itf_ = nullptr;
    return ok;
  }

 private:
  bool WriteCommand(uint64_t address, const char* what) {
    const uint32_t one = 1;
    size_t size = sizeof one;
    return api_.Check(api_.GCWritePort(remote_, address, &one, &size), what);
  }

  template <typename T>
  bool BufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command, T& value, const char* what) const {
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    return api_.Check(api_.DSGetBufferInfo(ds_, buffer, command, &type, &value, &size), what);
  }

  const Api& api_;
  IF_HANDLE itf_ = nullptr;
  DEV_HANDLE dev_ = nullptr;
  PORT_HANDLE remote_ = nullptr;
  DS_HANDLE ds_ = nullptr;
  EVENT_HANDLE event_ = nullptr;
  std::vector<BUFFER_HANDLE> buffers_;
  bool ownsInterface_ = true;
  bool streaming_ = false;
  bool acquiring_ = false;
};

}  // namespace QtlConsumer
