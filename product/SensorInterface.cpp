/*
 * Implements SensorInterface's command side: its lifetime, text queries and commands sent over the
 * stored SDK handle, number parsing and formatting, the per-setting cache, the Scan3d axis limits
 * and the user-set commands. kSettingRows is expanded from the same QTL_SENSOR_SETTINGS list as
 * the generated getters and setters, and SettingRowOf indexes it by the Setting's numeric value.
 * The public operations here take the recursive command mutex before they call Query or Send. Once
 * Shutdown has set shutDown_, both of those return NOT_CONNECTED without reaching the SDK.
 */
#include "product/SensorInterface.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace GenTLCore::Virel {
namespace {

// Each RW row gets a "Get"-prefixed query and a "Set...=" command prefix; RO rows get a null
// command, which WriteSetting reports as not writeable.
constexpr SettingRow kSettingRows[] = {
#define QTL_SETTING_ROW_RW(name, write, kind) {"Get" #name, "Set" #write "=", SettingKind::kind},
#define QTL_SETTING_ROW_RO(name, kind) {"Get" #name, nullptr, SettingKind::kind},
    QTL_SENSOR_SETTINGS(QTL_SETTING_ROW_RW, QTL_SETTING_ROW_RO)
#undef QTL_SETTING_ROW_RW
#undef QTL_SETTING_ROW_RO
};
static_assert(sizeof kSettingRows / sizeof kSettingRows[0] == kSettingCount);

// Numbers go to and come from the sensor with a decimal point whatever
// locale the consumer's process has chosen.
class CNumericLocale {
 public:
  // uselocale changes the numeric locale of the calling thread only; if newlocale fails, c_ stays
  // null, nothing is switched and the destructor does nothing.
  CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {
    if (c_ != static_cast<locale_t>(0)) previous_ = uselocale(c_);
  }
  ~CNumericLocale() {
    if (c_ != static_cast<locale_t>(0)) {
      uselocale(previous_);
      freelocale(c_);
    }
  }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  locale_t c_;
  locale_t previous_ = static_cast<locale_t>(0);
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const SettingRow& SettingRowOf(Setting setting) { return kSettingRows[static_cast<size_t>(setting)]; }

std::atomic<int (*)(FrameHandle_t*)> SensorInterface::releaseWithoutObject_{nullptr};

SensorInterface::SensorInterface(SensorHandle_t* handle, const SensorSdkFunctions& sdk) : handle_(handle), sdk_(sdk) {
  // The two trigger records start at source 1 (Software) and source 2 (Line1) until
  // ReadTriggerState refreshes them.
  triggers_[0] = {false, 1};
  triggers_[1] = {false, 2};
  // Everything the SDK's thread may touch exists before the callback is
  // registered, and registering is the last step: nothing after it can fail
  // and leave the SDK with a pointer to a half-built object.
  dropNotification_ = [this] { producerDroppedFrames_.fetch_add(1); };
  // Every instance stores its SDK's release function in the shared static, so the most recently
  // constructed instance's function is the one that is kept.
  releaseWithoutObject_.store(sdk_.ReleaseFrame);
  // Initial reads whose statuses are ignored; a failed read leaves its cache at 0 and construction
  // goes on.
  GetHeight();
  GetWidth();
  GetAcquisitionFrameRate();
  GetHDREnable();
  ReadScan3dAxisLimits();
  ReadTriggerState();
  ReadAllLines();
  SelectLine(1);
  GetUserSetCurrent();
  GetUserSetDefault();
  // The flag is true only when the SDK answers 0, so Shutdown and the destructor unregister only a
  // callback that was actually registered.
  callbackRegistered_ = sdk_.RegisterFrameCallback(handle_, &SensorInterface::OnFrame, this) == 0;
}

SensorInterface::~SensorInterface() {
  // The SDK returns from unregistering only after a running callback ended.
  if (callbackRegistered_) sdk_.UnregisterFrameCallback(handle_);
  // Frames are swapped out under the queue mutex and released after the lock is dropped, keeping
  // SDK calls outside the queue mutex.
  std::deque<FrameHandle_t*> left;
  {
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    left.swap(frames_);
  }
  for (FrameHandle_t* frame : left) sdk_.ReleaseFrame(frame);
}

void SensorInterface::Shutdown() {
  // The command mutex is taken first, so no other command is in the middle of an SDK call when the
  // flag flips.
  RecursiveLock lock(commandMutex_);
  {
    // Taking stopGate_ exclusively waits for a stop that is still using the handle; the exchange
    // makes the second and later calls return at once.
    std::unique_lock<std::shared_mutex> gate(stopGate_);
    if (shutDown_.exchange(true)) return;
  }
  // Unregisters while the handle is still valid; clearing the flag keeps the destructor from
  // unregistering a second time.
  if (callbackRegistered_) sdk_.UnregisterFrameCallback(handle_);
  callbackRegistered_ = false;
  CancelFrameWait();
  ClearFrameQueue();
}

// ---- Command pattern.

int SensorInterface::Query(const std::string& query, std::string& answer, int size) {
  if (shutDown_.load()) return QUELMAR_NOT_CONNECTED;
  char buffer[4096];
  // Sizes outside 1..4096 fall back to the whole buffer; for example, 0 and 5000 both read up to
  // 4096 bytes.
  if (size <= 0 || size > static_cast<int>(sizeof buffer)) size = sizeof buffer;
  // Starts the buffer empty, so a reply with status 0 in which the SDK writes nothing gives an
  // empty answer.
  buffer[0] = '\0';
  const int status = sdk_.ReadData(handle_, query.c_str(), buffer, size);
  // strnlen caps the copy at size bytes even when the reply has no terminator.
  if (status == 0) answer.assign(buffer, strnlen(buffer, static_cast<size_t>(size)));
  return status;
}

int SensorInterface::Send(const std::string& command) {
  if (shutDown_.load()) return QUELMAR_NOT_CONNECTED;
  return sdk_.WriteData(handle_, command.c_str());
}

int SensorInterface::ParseInt(const std::string& answer, int32_t& value) {
  const char* p = answer.c_str();
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!IsDigit(*p)) return QUELMAR_PROTOCOL_ERROR;
  int64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // Stops once the magnitude passes 2147483648, so a long run of digits cannot overflow int64,
    // while "-2147483648" still fits.
    if (magnitude > int64_t{INT32_MAX} + 1) return QUELMAR_PROTOCOL_ERROR;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  // Only the positive side can still be out of range here: "2147483648" is rejected, while
  // "-2147483648" gives INT32_MIN.
  if (v > INT32_MAX) return QUELMAR_PROTOCOL_ERROR;
  value = static_cast<int32_t>(v);
  return QUELMAR_OK;
}

int SensorInterface::ParseFloat(const std::string& answer, float& value) {
  CNumericLocale c;
  const char* begin = answer.c_str();
  char* end = nullptr;
  errno = 0;
  // A result of end == begin means no number was read; ERANGE rejects overflow and any underflow
  // the library flags. Trailing text is ignored.
  const float v = std::strtof(begin, &end);
  if (end == begin || errno == ERANGE) return QUELMAR_PROTOCOL_ERROR;
  value = v;
  return QUELMAR_OK;
}

std::string SensorInterface::FormatFloat(float value) {
  CNumericLocale c;
  char digits[64];
  // "%f" prints six decimals, so 12.5f becomes "12.500000"; even the largest float prints in under
  // 64 characters.
  std::snprintf(digits, sizeof digits, "%f", static_cast<double>(value));
  return digits;
}

CommandResult SensorInterface::SendBare(const char* command) {
  RecursiveLock lock(commandMutex_);
  // The result's text is the command string itself.
  return {command, Send(command)};
}

// ---- Plain settings.

CommandResult SensorInterface::ReadSetting(Setting setting) {
  const SettingRow& row = SettingRowOf(setting);
  RecursiveLock lock(commandMutex_);
  CommandResult result{row.query, 0};
  std::string answer;
  result.status = Query(row.query, answer);
  if (result.status != 0) return result;
  CacheEntry& cache = cache_[static_cast<size_t>(setting)];
  if (row.kind == SettingKind::Text) {
    // Text answers are cached exactly as received.
    cache.text = answer;
  } else if (row.kind == SettingKind::Float) {
    float v = 0;
    result.status = ParseFloat(answer, v);
    if (result.status == 0) cache.real = v;
  } else {
    int32_t v = 0;
    result.status = ParseInt(answer, v);
    // A Priority value outside 0..2 still returns status 0 but leaves the cache unchanged.
    if (result.status == 0 && (row.kind != SettingKind::Priority || (v >= 0 && v <= 2))) cache.integer = v;
  }
  return result;
}

CommandResult SensorInterface::WriteSetting(Setting setting, uint64_t value) {
  const SettingRow& row = SettingRowOf(setting);
  // Float rows go to the float overload; for example, 3 is sent as "3.000000".
  if (row.kind == SettingKind::Float) return WriteSetting(setting, static_cast<float>(value));
  if (row.command == nullptr || row.kind == SettingKind::Text) return {row.query, QUELMAR_FEATURE_NOT_WRITEABLE};
  RecursiveLock lock(commandMutex_);
  // Int32 rows keep only the low 32 bits: 0x100000005 is sent as 5, and 4294967295 is sent as is
  // but cached as -1.
  if (row.kind == SettingKind::Int32) value = static_cast<uint32_t>(value);
  CommandResult result{row.command + std::to_string(value), 0};
  result.status = Send(result.text);
  if (result.status != 0) return result;
  CacheEntry& cache = cache_[static_cast<size_t>(setting)];
  if (row.kind == SettingKind::Int32) {
    cache.integer = static_cast<int32_t>(static_cast<uint32_t>(value));
  } else if (row.kind == SettingKind::Priority) {
    // A Priority above 2 is sent to the sensor but not cached.
    if (value <= 2) cache.integer = static_cast<int64_t>(value);
  } else {
    cache.integer = static_cast<int64_t>(value);
  }
  return result;
}

CommandResult SensorInterface::WriteSetting(Setting setting, float value) {
  const SettingRow& row = SettingRowOf(setting);
  if (row.command == nullptr) return {row.query, QUELMAR_FEATURE_NOT_WRITEABLE};
  // A non-float row reached with a float is refused with ARGUMENT_INVALID before anything is sent.
  if (row.kind != SettingKind::Float) return {row.command, QUELMAR_ARGUMENT_INVALID};
  RecursiveLock lock(commandMutex_);
  CommandResult result{row.command + FormatFloat(value), 0};
  result.status = Send(result.text);
  if (result.status == 0) cache_[static_cast<size_t>(setting)].real = value;
  return result;
}

int64_t SensorInterface::CachedInt(Setting setting) {
  RecursiveLock lock(commandMutex_);
  return cache_[static_cast<size_t>(setting)].integer;
}

float SensorInterface::CachedFloat(Setting setting) {
  RecursiveLock lock(commandMutex_);
  return cache_[static_cast<size_t>(setting)].real;
}

std::string SensorInterface::CachedText(Setting setting) {
  RecursiveLock lock(commandMutex_);
  // Returns a copy made under the command mutex, because a concurrent ReadSetting may be replacing
  // the string.
  return cache_[static_cast<size_t>(setting)].text;
}

// ---- Scan3d axes.

void SensorInterface::ReadScan3dAxisLimits() {
  // Each query names an axis index and the AxisRecord field its answer fills; axis C has no start
  // queries, so its minStart and maxStart are not set here.
  static constexpr struct {
    const char* query;
    int axis;
    float AxisRecord::*field;
  } kQueries[] = {
      {"GetScan3dAxisMinA", 0, &AxisRecord::min},           {"GetScan3dAxisMaxA", 0, &AxisRecord::max},
      {"GetScan3dAxisMinB", 1, &AxisRecord::min},           {"GetScan3dAxisMaxB", 1, &AxisRecord::max},
      {"GetScan3dAxisMinC", 2, &AxisRecord::min},           {"GetScan3dAxisMaxC", 2, &AxisRecord::max},
      {"GetScan3dAxisMinStartA", 0, &AxisRecord::minStart}, {"GetScan3dAxisMaxStartA", 0, &AxisRecord::maxStart},
      {"GetScan3dAxisMinStartB", 1, &AxisRecord::minStart}, {"GetScan3dAxisMaxStartB", 1, &AxisRecord::maxStart},
  };
  RecursiveLock lock(commandMutex_);
  // Resets the selector to 1 (B), and each axis to scale 1 and offset 0, before any query runs.
  scan3dSelector_ = 1;
  for (AxisRecord& axis : axes_) {
    axis.scale = 1.0f;
    axis.offset = 0.0f;
  }
  for (const auto& q : kQueries) {
    std::string answer;
    int32_t v = 0;
    // Answers are parsed as integers and stored as floats; a failed query or parse leaves that
    // field as it was.
    if (Query(q.query, answer) == 0 && ParseInt(answer, v) == 0) axes_[q.axis].*q.field = static_cast<float>(v);
  }
}

int32_t SensorInterface::Scan3dCoordinateSelector() {
  RecursiveLock lock(commandMutex_);
  return scan3dSelector_;
}

void SensorInterface::SelectScan3dCoordinate(int32_t selector) {
  RecursiveLock lock(commandMutex_);
  scan3dSelector_ = selector;
}

SensorInterface::AxisRecord SensorInterface::SelectedAxis() {
  RecursiveLock lock(commandMutex_);
  // A selector outside 0..2 gets an all-zero record instead of indexing past axes_.
  if (scan3dSelector_ < 0 || scan3dSelector_ > 2) return AxisRecord{};
  return axes_[scan3dSelector_];
}

// ---- User sets and device commands.

int32_t SensorInterface::UserSetSelector() {
  RecursiveLock lock(commandMutex_);
  return userSetSelector_;
}

void SensorInterface::SelectUserSet(int32_t selector) {
  RecursiveLock lock(commandMutex_);
  userSetSelector_ = selector;
}

CommandResult SensorInterface::UserSetLoad() {
  RecursiveLock lock(commandMutex_);
  // The selector is printed as unsigned, so a selector of -1 is sent as "UserSetLoad=4294967295".
  CommandResult result{"UserSetLoad=" + std::to_string(static_cast<uint32_t>(userSetSelector_)), 0};
  result.status = Send(result.text);
  return result;
}

CommandResult SensorInterface::UserSetSave() {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"UserSetSave=" + std::to_string(static_cast<uint32_t>(userSetSelector_)), 0};
  result.status = Send(result.text);
  return result;
}

CommandResult SensorInterface::SaveUserSetToString() {
  RecursiveLock lock(commandMutex_);
  std::string answer;
  // Uses the full 4096-byte buffer; on success the text is kept for UserSetText and also returned
  // as the result's text.
  const int status = Query("SaveUserSetToString", answer, 4096);
  if (status != 0) return {"SaveUserSetToString", status};
  userSetText_ = answer;
  return {answer, 0};
}

std::string SensorInterface::UserSetText() {
  RecursiveLock lock(commandMutex_);
  return userSetText_;
}

CommandResult SensorInterface::LoadUserSetFromString(const std::string& text) {
  RecursiveLock lock(commandMutex_);
  // The text is appended after '=' exactly as given.
  CommandResult result{"LoadUserSetFromString=" + text, 0};
  result.status = Send(result.text);
  return result;
}

// Sent without a value and with no cache change.
CommandResult SensorInterface::SetAutoAdjust() { return SendBare("SetAutoAdjust"); }

CommandResult SensorInterface::SetDeviceReset() { return SendBare("SetDeviceReset"); }

}  // namespace GenTLCore::Virel
