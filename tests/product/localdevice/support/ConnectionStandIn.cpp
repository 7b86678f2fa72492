#include "tests/product/localdevice/support/ConnectionStandIn.h"

#include <atomic>

namespace QtlLocalDeviceTest {
namespace {
std::atomic<ConnectionStandIn*> g_active{nullptr};
// Backing bytes for the handles: their contents are never read or written, only their addresses,
// which SlotOf turns back into an index.
char g_slots[ConnectionStandIn::kSlots];
}  // namespace

ConnectionStandIn::ConnectionStandIn() { g_active.store(this); }
ConnectionStandIn::~ConnectionStandIn() { g_active.store(nullptr); }

const GenTLCore::Virel::LocalDeviceSdkFunctions& ConnectionStandIn::Functions() {
  static const GenTLCore::Virel::LocalDeviceSdkFunctions functions{&Connect, &Disconnect, &GetSensorStatus,
                                                                   QtlSensorTest::SdkStandIn::Functions()};
  return functions;
}

// A pointer outside g_slots gives -1; &g_slots[2] gives 2.
int ConnectionStandIn::SlotOf(SensorHandle_t* handle) {
  const char* p = reinterpret_cast<const char*>(handle);
  if (p < g_slots || p >= g_slots + kSlots) return -1;
  return static_cast<int>(p - g_slots);
}

SensorHandle_t* ConnectionStandIn::Connect(const char* address, int) {
  ConnectionStandIn* self = g_active.load();
  if (self == nullptr || address == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(self->mutex_);
  const std::string ip = address;
  // A refused address gets null without being counted in connects_.
  if (self->refused_.count(ip) != 0) return nullptr;
  // Counts every attempt past the refusal check, including one that answers an existing handle and
  // one that fails because every slot is taken.
  ++self->connects_[ip];
  int free = -1;
  for (int i = 0; i < kSlots; ++i) {
    // An address that already holds a slot gets the same handle back, with its up flag and query
    // budget left as they were.
    if (self->slotIp_[i] == ip) return reinterpret_cast<SensorHandle_t*>(&g_slots[i]);
    if (free < 0 && self->slotIp_[i].empty()) free = i;
  }
  // All kSlots slots are held by other addresses, so the connect fails.
  if (free < 0) return nullptr;
  self->slotIp_[free] = ip;
  self->slotUp_[free] = true;
  const auto down = self->downAfter_.find(ip);
  // The DownAfter entry is consumed here, so it shapes only this connection; a reconnect after
  // Disconnect has no limit again.
  self->slotUpQueries_[free] = down == self->downAfter_.end() ? -1 : down->second;
  if (down != self->downAfter_.end()) self->downAfter_.erase(down);
  return reinterpret_cast<SensorHandle_t*>(&g_slots[free]);
}

int ConnectionStandIn::Disconnect(SensorHandle_t* handle) {
  ConnectionStandIn* self = g_active.load();
  if (self == nullptr) return QUELMAR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(self->mutex_);
  const int slot = self->SlotOf(handle);
  if (slot < 0 || self->slotIp_[slot].empty()) return QUELMAR_INVALID_HANDLE;
  ++self->disconnects_[self->slotIp_[slot]];
  // An empty address marks the slot free, so the next new address reuses it and receives this same
  // handle value.
  self->slotIp_[slot].clear();
  self->slotUp_[slot] = false;
  return QUELMAR_OK;
}

int ConnectionStandIn::GetSensorStatus(SensorHandle_t* handle, int* status) {
  ConnectionStandIn* self = g_active.load();
  if (self == nullptr || status == nullptr) return QUELMAR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(self->mutex_);
  const int slot = self->SlotOf(handle);
  if (slot < 0 || self->slotIp_[slot].empty()) return QUELMAR_INVALID_HANDLE;
  // Budget 0 marks the slot down for good, and -1 never reaches 0. With DownAfter(ip, 2), queries
  // one and two succeed (2 to 1 to 0), and the third sees 0 and answers QUELMAR_NOT_CONNECTED.
  if (self->slotUpQueries_[slot] == 0) self->slotUp_[slot] = false;
  if (!self->slotUp_[slot]) return QUELMAR_NOT_CONNECTED;
  if (self->slotUpQueries_[slot] > 0) --self->slotUpQueries_[slot];
  *status = 1;
  return QUELMAR_OK;
}

void ConnectionStandIn::Refuse(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_.insert(ip);
}

// Only marks the slot down: the slot stays held, so IsConnected and HandleOf still answer until
// Disconnect.
void ConnectionStandIn::Drop(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i)
    if (slotIp_[i] == ip) slotUp_[i] = false;
}

void ConnectionStandIn::DownAfter(const std::string& ip, int statusQueries) {
  std::lock_guard<std::mutex> lock(mutex_);
  downAfter_[ip] = statusQueries;
}

int ConnectionStandIn::Connects(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts a zero entry, so an address never seen reads 0.
  return connects_[ip];
}

int ConnectionStandIn::Disconnects(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnects_[ip];
}

// Connected here means holding a slot, even one that is dropped or down.
bool ConnectionStandIn::IsConnected(const std::string& ip) { return HandleOf(ip) != nullptr; }

SensorHandle_t* ConnectionStandIn::HandleOf(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i)
    if (slotIp_[i] == ip) return reinterpret_cast<SensorHandle_t*>(&g_slots[i]);
  return nullptr;
}

}  // namespace QtlLocalDeviceTest
