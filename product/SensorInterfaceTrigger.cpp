// Trigger, I/O line, timer and chunk-mode commands of SensorInterface.
#include "product/SensorInterface.h"

namespace GenTLCore::Virel {

// ---- Trigger.

SensorInterface::TriggerState& SensorInterface::TriggerRecord(int32_t selector) {
  // Selector 0 maps to slot 0, and every other value maps to slot 1. For example, selectors 1 and
  // 7 share a record. No lock is taken here; the callers shown hold commandMutex_.
  return triggers_[selector == 0 ? 0 : 1];
}

int32_t SensorInterface::TriggerSelector() {
  RecursiveLock lock(commandMutex_);
  return triggerSelector_;
}

// Any value is stored. A non-zero value acts as the second trigger in every method that reads it.
void SensorInterface::SelectTrigger(int32_t selector) {
  RecursiveLock lock(commandMutex_);
  triggerSelector_ = selector;
}

SensorInterface::TriggerState SensorInterface::SelectedTrigger() {
  RecursiveLock lock(commandMutex_);
  return TriggerRecord(triggerSelector_);
}

// Selector 0 asks GetTriggerSource and accepts 0..5. Any other selector asks GetSensorEnable,
// accepts 0..4 and shifts the answer up by one, so an answer of 3 becomes source 4. An answer of 0
// clears mode but keeps the source. Out-of-range answers return QUELMAR_UNHANDLED and leave the
// record unchanged.
CommandResult SensorInterface::ReadTriggerState() {
  RecursiveLock lock(commandMutex_);
  const bool first = triggerSelector_ == 0;
  CommandResult result{first ? "GetTriggerSource" : "GetSensorEnable", 0};
  std::string answer;
  result.status = Query(result.text, answer);
  if (result.status != 0) return result;
  int32_t v = 0;
  result.status = ParseInt(answer, v);
  if (result.status != 0) return result;
  TriggerState& trigger = TriggerRecord(triggerSelector_);
  const int32_t highest = first ? 5 : 4;
  if (v == 0) {
    trigger.mode = false;
  } else if (v >= 1 && v <= highest) {
    trigger.mode = true;
    // This shift mirrors ApplyTrigger, which sends source - 1 for the second trigger. That is why
    // source 1 never comes back for that selector.
    trigger.source = first ? v : v + 1;
  } else {
    result.status = QUELMAR_UNHANDLED;
  }
  return result;
}

// When mode is off, 0 is sent for either selector. For the second trigger, mode on with source 3
// sends "SetSensorEnable=2". The record, including a source given with mode off, changes only when
// Send succeeds.
CommandResult SensorInterface::ApplyTrigger(bool mode, int32_t source) {
  RecursiveLock lock(commandMutex_);
  std::string text;
  if (TriggerSelector() == 0) {
    text = "SetTriggerSource=" + std::to_string(mode ? source : 0);
  } else {
    if (mode && source == 1) return {"SoftwareTrigger not supported for Acquisition Active", QUELMAR_UNHANDLED};
    text = "SetSensorEnable=" + std::to_string(mode ? source - 1 : 0);
  }
  CommandResult result{text, Send(text)};
  if (result.status == 0) {
    TriggerRecord(TriggerSelector()).mode = mode;
    TriggerRecord(TriggerSelector()).source = source;
  }
  return result;
}

CommandResult SensorInterface::ChangeTriggerSource(uint64_t source) {
  RecursiveLock lock(commandMutex_);
  // Only sources 1..5 are accepted. While the trigger is on, the change is sent at once. While it
  // is off, only the record changes, with empty text and status 0, and the source is sent when
  // mode is next turned on.
  if (source < 1 || source > 5) return {"Not supported Trigger Source", QUELMAR_UNHANDLED};
  TriggerState& trigger = TriggerRecord(triggerSelector_);
  if (trigger.mode) return ApplyTrigger(true, static_cast<int32_t>(source));
  trigger.source = static_cast<int32_t>(source);
  return {"", 0};
}

CommandResult SensorInterface::ChangeTriggerMode(bool mode) {
  RecursiveLock lock(commandMutex_);
  // Reuses the stored source, which may have been set by ChangeTriggerSource while mode was off.
  return ApplyTrigger(mode, TriggerRecord(triggerSelector_).source);
}

// ---- I/O lines.

SensorInterface::LineState* SensorInterface::LineRecord(int32_t line) {
  if (line < 1 || line > 4) return nullptr;
  return &lines_[line - 1];
}

int32_t SensorInterface::LineSelector() {
  RecursiveLock lock(commandMutex_);
  return lineSelector_;
}

// The line number is stored unchecked. With an out-of-range selector, the line getters and setters
// return QUELMAR_ARGUMENT_OUT_OF_RANGE, and SelectedLine returns a default LineState.
void SensorInterface::SelectLine(int32_t line) {
  RecursiveLock lock(commandMutex_);
  lineSelector_ = line;
}

SensorInterface::LineState SensorInterface::SelectedLine() {
  RecursiveLock lock(commandMutex_);
  const LineState* line = LineRecord(lineSelector_);
  return line != nullptr ? *line : LineState{};
}

namespace {
std::string LineCommand(const char* verb, int32_t line, const char* what) {
  // For example, ("Set", 2, "LineMode=") gives "SetEA2LineMode=".
  return verb + std::string("EA") + std::to_string(line) + what;
}
}  // namespace

CommandResult SensorInterface::GetLineSource() {
  RecursiveLock lock(commandMutex_);
  CommandResult result{LineCommand("Get", lineSelector_, "LineSource"), 0};
  LineState* line = LineRecord(lineSelector_);
  // The command text is built before the range check, so the error result still names the command.
  if (line == nullptr) return {result.text, QUELMAR_ARGUMENT_OUT_OF_RANGE};
  std::string answer;
  result.status = Query(result.text, answer);
  int32_t v = 0;
  if (result.status == 0) result.status = ParseInt(answer, v);
  // A parsed value outside 0..2 leaves the cache as it was, yet status 0 is returned.
  if (result.status == 0 && v >= 0 && v <= 2) line->source = v;
  return result;
}

CommandResult SensorInterface::SetLineSource(uint64_t value) {
  RecursiveLock lock(commandMutex_);
  CommandResult result{LineCommand("Set", lineSelector_, "LineSource=") + std::to_string(value), 0};
  LineState* line = LineRecord(lineSelector_);
  if (line == nullptr) return {result.text, QUELMAR_ARGUMENT_OUT_OF_RANGE};
  result.status = Send(result.text);
  // Any value is sent, but only 0..2 is cached.
  if (result.status == 0 && value <= 2) line->source = static_cast<int32_t>(value);
  return result;
}

CommandResult SensorInterface::GetLineMode() {
  RecursiveLock lock(commandMutex_);
  CommandResult result{LineCommand("Get", lineSelector_, "LineMode"), 0};
  LineState* line = LineRecord(lineSelector_);
  if (line == nullptr) return {result.text, QUELMAR_ARGUMENT_OUT_OF_RANGE};
  std::string answer;
  result.status = Query(result.text, answer);
  int32_t v = 0;
  if (result.status == 0) result.status = ParseInt(answer, v);
  // The cached mode is reduced to 0 or 1; any non-zero answer counts as 1.
  if (result.status == 0) line->mode = v != 0 ? 1 : 0;
  return result;
}

CommandResult SensorInterface::SetLineMode(uint64_t value) {
  RecursiveLock lock(commandMutex_);
  CommandResult result{LineCommand("Set", lineSelector_, "LineMode=") + std::to_string(value), 0};
  LineState* line = LineRecord(lineSelector_);
  if (line == nullptr) return {result.text, QUELMAR_ARGUMENT_OUT_OF_RANGE};
  result.status = Send(result.text);
  if (result.status == 0) line->mode = value != 0 ? 1 : 0;
  return result;
}

// Steps lineSelector_ through 1..4 so the per-line getters read each line, then restores the
// caller's choice. Errors are ignored. The recursive commandMutex_ lets the nested getters lock
// again, and the shown accessors cannot see the temporary selector while it is held.
void SensorInterface::ReadAllLines() {
  RecursiveLock lock(commandMutex_);
  const int32_t selected = lineSelector_;
  for (int32_t n = 1; n <= 4; ++n) {
    lineSelector_ = n;
    GetLineSource();
    GetLineMode();
  }
  lineSelector_ = selected;
}

bool SensorInterface::IsLineTriggerSourceAvailable(int32_t line) {
  RecursiveLock lock(commandMutex_);
  const LineState* record = LineRecord(line);
  // A line counts as available unless its cached mode is 1.
  return record != nullptr && record->mode != 1;
}

bool SensorInterface::IsLineOutputAvailable() {
  RecursiveLock lock(commandMutex_);
  return triggers_[0].source - 1 != lineSelector_;
}

bool SensorInterface::IsTimer0Assigned() {
  RecursiveLock lock(commandMutex_);
  for (const LineState& line : lines_) {
    // Returns true when any line has mode 1 with source 2.
    if (line.mode == 1 && line.source == 2) return true;
  }
  return false;
}

// ---- Timer0.

CommandResult SensorInterface::GetTimer0Source() {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"GetTimer0Source", 0};
  std::string answer;
  result.status = Query(result.text, answer);
  int32_t v = 0;
  if (result.status == 0) result.status = ParseInt(answer, v);
  // The cached source is reduced to 0 or 1.
  if (result.status == 0) timer0Source_ = v != 0 ? 1 : 0;
  return result;
}

CommandResult SensorInterface::SetTimer0Source(uint64_t value) {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"SetTimer0Source=" + std::to_string(value), 0};
  result.status = Send(result.text);
  if (result.status == 0) timer0Source_ = value != 0 ? 1 : 0;
  return result;
}

CommandResult SensorInterface::GetTimer0Duration() {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"GetTimer0Duration", 0};
  std::string answer;
  result.status = Query(result.text, answer);
  int32_t v = 0;
  if (result.status == 0) result.status = ParseInt(answer, v);  // whole numbers only
  if (result.status == 0) timer0Duration_ = static_cast<float>(v);
  return result;
}

CommandResult SensorInterface::GetTimer0Delay() {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"GetTimer0Delay", 0};
  std::string answer;
  result.status = Query(result.text, answer);
  int32_t v = 0;
  if (result.status == 0) result.status = ParseInt(answer, v);  // whole numbers only
  if (result.status == 0) timer0Delay_ = static_cast<float>(v);
  return result;
}

CommandResult SensorInterface::SetTimer0Duration(float value) {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"SetTimer0Duration=" + FormatFloat(value), 0};
  result.status = Send(result.text);
  // The cache keeps the float as given, not as formatted by FormatFloat.
  if (result.status == 0) timer0Duration_ = value;
  return result;
}

CommandResult SensorInterface::SetTimer0Delay(float value) {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"SetTimer0Delay=" + FormatFloat(value), 0};
  result.status = Send(result.text);
  if (result.status == 0) timer0Delay_ = value;
  return result;
}

// The value is written through the cache reference only when both the query and the parse succeed.
// A failure leaves the previous value.
CommandResult SensorInterface::QueryFloat(const char* query, float& cache) {
  RecursiveLock lock(commandMutex_);
  CommandResult result{query, 0};
  std::string answer;
  result.status = Query(query, answer);
  float v = 0;
  if (result.status == 0) result.status = ParseFloat(answer, v);
  if (result.status == 0) cache = v;
  return result;
}

float SensorInterface::CachedTimerValue(const float& cache) {
  RecursiveLock lock(commandMutex_);
  return cache;
}

// The four Get calls refresh the limits from the sensor, while the four accessors below only read
// what was last cached.
CommandResult SensorInterface::GetTimer0DurationMin() { return QueryFloat("GetTimer0DurationMin", timer0DurationMin_); }
CommandResult SensorInterface::GetTimer0DurationMax() { return QueryFloat("GetTimer0DurationMax", timer0DurationMax_); }
CommandResult SensorInterface::GetTimer0DelayMin() { return QueryFloat("GetTimer0DelayMin", timer0DelayMin_); }
CommandResult SensorInterface::GetTimer0DelayMax() { return QueryFloat("GetTimer0DelayMax", timer0DelayMax_); }
float SensorInterface::Timer0DurationMin() { return CachedTimerValue(timer0DurationMin_); }
float SensorInterface::Timer0DurationMax() { return CachedTimerValue(timer0DurationMax_); }
float SensorInterface::Timer0DelayMin() { return CachedTimerValue(timer0DelayMin_); }
float SensorInterface::Timer0DelayMax() { return CachedTimerValue(timer0DelayMax_); }

int32_t SensorInterface::Timer0Source() {
  RecursiveLock lock(commandMutex_);
  return timer0Source_;
}

float SensorInterface::Timer0Duration() {
  RecursiveLock lock(commandMutex_);
  return timer0Duration_;
}

float SensorInterface::Timer0Delay() {
  RecursiveLock lock(commandMutex_);
  return timer0Delay_;
}

// ---- Chunk mode.

bool SensorInterface::ChunkModeActive() {
  RecursiveLock lock(commandMutex_);
  return chunkMode_;
}

// This changes only the local flag, with no command sent. LayoutInput, and so MaxDataSize and the
// descriptor, pick the flag up on their next call.
void SensorInterface::EnableChunkMode(bool enable) {
  RecursiveLock lock(commandMutex_);
  chunkMode_ = enable;
}

}  // namespace GenTLCore::Virel
