#pragma once
// The per-device command layer between the product's GenTL modules and the
// sensor SDK. One object per opened device, shared (by counted pointer) by
// the local device, the remote device and the data stream.
//
// Every command operation holds the recursive command mutex across its SDK
// call, returns a CommandResult and keeps the last good value in a cache
// (changed only on status 0; every cache starts at 0). An answer with status
// 0 that does not parse returns -204 (PROTOCOL_ERROR) and keeps the cache.
//
// Frames arrive on the SDK's consumer thread in OnFrame and wait in a queue
// of at most five (the oldest dropped and released) for WaitForFrame.
// Lock order: command mutex or wait mutex before the queue mutex, command
// mutex before the wait mutex; no SDK call under the queue mutex.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/RecursiveMutex.h"
#include "product/CommandResult.h"
#include "product/SensorSdkFunctions.h"
#include "product/SensorSettings.h"

namespace GenTLCore::Virel {

// The layout input of the sensor stream's GenDC description.
struct GenDCLayoutInput {
  uint64_t width = 0;
  uint64_t height = 0;
  bool chunkMode = true;
};

class SensorInterface {
 public:
  static constexpr int kFrameQueueCapacity = 5;
  static constexpr uint64_t kChunkDataSize = 56;
  static constexpr size_t kMaxEventDataSize = 128;

  // Device events: the local device's handler and its context.
  using DeviceEventFunction = void (*)(const void* data, uint64_t size, void* context);
  struct DeviceEventCallback {
    DeviceEventFunction function = nullptr;
    void* context = nullptr;
  };

  struct TriggerState {
    bool mode = false;   // on
    int32_t source = 0;  // 1 Software, 2..5 Line1..Line4
  };
  struct LineState {
    int32_t mode = 0;    // 0 Input, 1 Output
    int32_t source = 0;  // 0 FrameActive, 1 SensorBusy, 2 Timer0
  };
  struct AxisRecord {
    float scale = 0;
    float offset = 0;
    float min = 0;
    float max = 0;
    float minStart = 0;
    float maxStart = 0;
  };

  // Over a connected SDK handle (not owned: the local device disconnects
  // it). Reads the initial values (failures tolerated) and registers the
  // frame callback last.
  explicit SensorInterface(SensorHandle_t* handle, const SensorSdkFunctions& sdk = QuelmarSdkFunctions());
  // Unregisters the frame callback, then releases every queued frame. Sends
  // no command.
  ~SensorInterface();
  SensorInterface(const SensorInterface&) = delete;
  SensorInterface& operator=(const SensorInterface&) = delete;

  SensorHandle_t* Handle() const { return handle_; }

  // Cuts this object off its SDK handle before the owner disconnects it (a
  // disconnected handle's value may come back for another sensor): under the
  // command mutex, and once a stop in flight has left the SDK, every later
  // command answers -2 (NOT_CONNECTED) without calling the SDK; the frame
  // callback is unregistered now, while the handle is still valid, and the
  // queued frames are released. Idempotent.
  void Shutdown();
  bool IsShutDown() const { return shutDown_.load(); }

  // ---- Plain settings: GetX() / SetY(value) for every row of the table.
  CommandResult ReadSetting(Setting setting);
  CommandResult WriteSetting(Setting setting, uint64_t value);
  CommandResult WriteSetting(Setting setting, float value);
  int64_t CachedInt(Setting setting);
  float CachedFloat(Setting setting);
  std::string CachedText(Setting setting);

#define QTL_SETTER_Int(write, name) \
  CommandResult Set##write(uint64_t value) { return WriteSetting(Setting::name, value); }
#define QTL_SETTER_Priority(write, name) QTL_SETTER_Int(write, name)
#define QTL_SETTER_Int32(write, name) \
  CommandResult Set##write(uint32_t value) { return WriteSetting(Setting::name, uint64_t{value}); }
#define QTL_SETTER_Float(write, name) \
  CommandResult Set##write(float value) { return WriteSetting(Setting::name, value); }
#define QTL_SENSOR_OPS_RW(name, write, kind)                        \
  CommandResult Get##name() { return ReadSetting(Setting::name); } \
  QTL_SETTER_##kind(write, name)
#define QTL_SENSOR_OPS_RO(name, kind) \
  CommandResult Get##name() { return ReadSetting(Setting::name); }
  QTL_SENSOR_SETTINGS(QTL_SENSOR_OPS_RW, QTL_SENSOR_OPS_RO)
#undef QTL_SENSOR_OPS_RW
#undef QTL_SENSOR_OPS_RO
#undef QTL_SETTER_Int
#undef QTL_SETTER_Priority
#undef QTL_SETTER_Int32
#undef QTL_SETTER_Float

  // ---- Scan3d axes (0 A, 1 B, 2 C). Read once at construction.
  void ReadScan3dAxisLimits();
  int32_t Scan3dCoordinateSelector();
  void SelectScan3dCoordinate(int32_t selector);
  // The record of the selected axis; all zero for a selector outside 0..2.
  AxisRecord SelectedAxis();
  float Scan3dCoordinateScale() { return SelectedAxis().scale; }
  float Scan3dCoordinateOffset() { return SelectedAxis().offset; }

  // ---- User sets, payload, device commands.
  int32_t UserSetSelector();
  void SelectUserSet(int32_t selector);
  CommandResult UserSetLoad();
  CommandResult UserSetSave();
  // On success the result's text is the user set itself.
  CommandResult SaveUserSetToString();
  std::string UserSetText();
  CommandResult LoadUserSetFromString(const std::string& text);
  CommandResult SetAutoAdjust();
  CommandResult SetDeviceReset();

  // ---- Trigger (selector 0 "GetTriggerSource", 1 "GetSensorEnable").
  int32_t TriggerSelector();
  void SelectTrigger(int32_t selector);
  // The selected trigger's cached state (selectors other than 0 use trigger 1).
  TriggerState SelectedTrigger();
  CommandResult ReadTriggerState();
  CommandResult ApplyTrigger(bool mode, int32_t source);
  CommandResult ChangeTriggerSource(uint64_t source);
  CommandResult ChangeTriggerMode(bool mode);

  // ---- I/O lines 1..4. The operations on the selected line refuse a
  // selector outside 1..4 with -102 and send nothing.
  int32_t LineSelector();
  void SelectLine(int32_t line);
  // The selected line's cached state; zero for a selector outside 1..4.
  LineState SelectedLine();
  CommandResult GetLineSource();
  CommandResult SetLineSource(uint64_t value);
  CommandResult GetLineMode();
  CommandResult SetLineMode(uint64_t value);
  void ReadAllLines();
  bool IsLineTriggerSourceAvailable(int32_t line);
  bool IsLineOutputAvailable();
  bool IsTimer0Assigned();

  // ---- Timer0 and chunk mode.
  CommandResult GetTimer0Source();
  CommandResult SetTimer0Source(uint64_t value);
  CommandResult GetTimer0Duration();
  CommandResult SetTimer0Duration(float value);
  CommandResult GetTimer0Delay();
  CommandResult SetTimer0Delay(float value);
  // The timer's bounds keep their last good value like every other cache: a
  // failed query reports its status instead of answering 0 as a bound.
  CommandResult GetTimer0DurationMin();
  CommandResult GetTimer0DurationMax();
  CommandResult GetTimer0DelayMin();
  CommandResult GetTimer0DelayMax();
  float Timer0DurationMin();
  float Timer0DurationMax();
  float Timer0DelayMin();
  float Timer0DelayMax();
  int32_t Timer0Source();
  float Timer0Duration();
  float Timer0Delay();
  bool ChunkModeActive();
  void EnableChunkMode(bool enable);

  // ---- Frame queue and acquisition control.
  // The SDK's frame callback; user is the SensorInterface.
  static void OnFrame(FrameHandle_t* frame, void* user) noexcept;
  // True with the oldest queued frame. With an empty queue it waits for a
  // frame, an acquisition stop or CancelFrameWait, at most about 100 ms
  // (also while the acquisition is not active, so a polling caller never
  // spins), then false.
  bool WaitForFrame(FrameHandle_t*& frame);
  void CancelFrameWait();
  void ClearFrameQueue();
  size_t QueuedFrames();
  bool AcquisitionActive();
  int ResetOutputQueue();
  CommandResult SetAcquisitionStart();
  // Without the command mutex: a stop does not wait behind another thread's
  // command in flight.
  CommandResult SetAcquisitionStop();
  CommandResult SetTriggerSoftware();
  CommandResult LostFramesTotal();
  // LostFramesTotal when no other command is in flight; false (the count
  // unchanged) when the command channel is busy.
  bool TryLostFramesTotal();
  void ResetDeviceLostFrames() { deviceLostFrames_.store(0); }
  CommandResult ResetStreamStatistics();
  // Hands a frame back to the SDK this object uses.
  int ReleaseFrame(FrameHandle_t* frame) const { return sdk_.ReleaseFrame(frame); }
  int32_t DeviceLostFrames() const { return deviceLostFrames_.load(); }
  int32_t ProducerDroppedFrames() const { return producerDroppedFrames_.load(); }
  void ResetProducerDroppedFrames() { producerDroppedFrames_.store(0); }
  void AddProducerDroppedFrame() { producerDroppedFrames_.fetch_add(1); }
  void SetEventCallback(const DeviceEventCallback& callback);
  DeviceEventCallback EventCallback();
  static size_t GetMaxEventDataSize() { return kMaxEventDataSize; }

  // ---- GenDC description of the stream.
  GenDCLayoutInput LayoutInput();
  static uint64_t MaxDataSize(const GenDCLayoutInput& layout);
  // Writes the descriptor into destination (when not null) and returns its
  // size. Without flow sizes and destination only the size is computed.
  static size_t BuildGenDCDescriptor(std::vector<uint8_t>* destination, const GenDCLayoutInput& layout,
                                     uint64_t containerId, uint16_t variableFields,
                                     const std::vector<uint64_t>* flowSizes);
  size_t GetGenDCDescriptorSize();
  uint64_t GetMaxDataSize();
  std::vector<uint64_t> GetFlowTable();
  std::vector<uint8_t> GetGenDCFlowMappingTable();
  std::vector<uint8_t> GetGenDCDescriptor();

 private:
  struct CacheEntry {
    int64_t integer = 0;
    float real = 0;
    std::string text;
  };

  // One query with a reply buffer of size bytes (at most 4096); answer is set
  // only on status 0.
  int Query(const std::string& query, std::string& answer, int size = 1024);
  int Send(const std::string& command);
  // Integer rule; -204 (with value untouched) when the answer holds no
  // number in the signed 32-bit range.
  static int ParseInt(const std::string& answer, int32_t& value);
  static int ParseFloat(const std::string& answer, float& value);
  // "%f" with a decimal point.
  static std::string FormatFloat(float value);
  CommandResult QueryFloat(const char* query, float& cache);
  float CachedTimerValue(const float& cache);
  CommandResult SendBare(const char* command);
  TriggerState& TriggerRecord(int32_t selector);
  LineState* LineRecord(int32_t line);

  SensorHandle_t* const handle_;
  const SensorSdkFunctions sdk_;
  RecursiveMutex commandMutex_;
  // Held shared by a stop while it uses the handle (it takes no command
  // mutex), exclusively by Shutdown while it cuts the handle off.
  std::shared_mutex stopGate_;

  CacheEntry cache_[kSettingCount];
  int32_t scan3dSelector_ = 1;
  AxisRecord axes_[3];
  int32_t userSetSelector_ = 0;
  std::string userSetText_;
  int32_t triggerSelector_ = 0;
  TriggerState triggers_[2];
  int32_t lineSelector_ = 1;
  LineState lines_[4];
  int32_t timer0Source_ = 0;
  float timer0Duration_ = 0;
  float timer0Delay_ = 0;
  float timer0DurationMin_ = 0;
  float timer0DurationMax_ = 0;
  float timer0DelayMin_ = 0;
  float timer0DelayMax_ = 0;
  bool chunkMode_ = true;
  DeviceEventCallback eventCallback_;

  std::mutex queueMutex_;
  std::deque<FrameHandle_t*> frames_;
  std::mutex waitMutex_;
  std::condition_variable waitCondition_;
  bool acquisitionActive_ = false;
  // Advanced by every stop and cancel, so a waiting WaitForFrame ends.
  uint64_t wakeups_ = 0;
  std::atomic<int32_t> deviceLostFrames_{0};
  std::atomic<int32_t> producerDroppedFrames_{0};
  std::function<void()> dropNotification_;
  bool callbackRegistered_ = false;
  std::atomic<bool> shutDown_{false};

  // The release function of the SDK in use, for a frame that reaches
  // OnFrame without its object.
  static std::atomic<int (*)(FrameHandle_t*)> releaseWithoutObject_;
};

}  // namespace GenTLCore::Virel
