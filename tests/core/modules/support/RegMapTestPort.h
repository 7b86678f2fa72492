#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/modules/GenTLRegMapPort.h"

namespace GenTLCore::Test {

// Addresses and ids of the test port's register table.
enum : uint64_t {
  AdrU32A = 0x00,    // uint32 100 RW
  AdrU32B = 0x04,    // uint32 101 RW
  AdrI32 = 0x08,     // int32 102 RW
  AdrF32 = 0x0C,     // float32 103 RO
  AdrU64 = 0x10,     // uint64 104 RW, then a gap 0x18..0x20
  AdrStrRW = 0x20,   // string 16 bytes, 105 RW
  AdrStrWO = 0x30,   // string 16 bytes, 106 WO
  AdrRawRW = 0x40,   // raw 16 bytes, 107 RW
  AdrRawWO = 0x50,   // raw 16 bytes, 108 WO
  AdrU32WO = 0x60,   // uint32 109 WO
  AdrDyn = 0x64,     // uint32 110 dynamic access
  AdrStd9999 = 0x68, // uint32 9999 RW
  AdrCust = 0x6C,    // uint32 10000 RW (product)
  AdrVar = 0x70,     // raw 32 bytes, 10001 RW, variable size (product)
  AdrCustStr = 0x90, // string 8 bytes, 10002 RO (product)
  AdrI64 = 0x98,     // int64 111 RW
  AdrF64 = 0xA0,     // float64 112 RW
  AdrEnd = 0xA8,
  AdrXml = 0xF0000000,  // string, id 1020 RO: the XML text
};

// A module port over a table with every register kind. Values live in a byte
// store per id; every hook call is logged as "<hook>:<id>".
class RegMapTestPort : public GenTLRegMapPort {
 public:
  static std::vector<RegisterDesc> Table();

  explicit RegMapTestPort(std::string xml = "<RegisterDescription/>");

  std::string GetID() override { return "TEST_PORT"; }
  std::string GetModuleName() override { return "TLTest"; }
  std::string GetPortName() override { return "TestPort"; }
  bool IsPortImplemented() override { return implemented; }

  // Stored values, by id.
  template <typename T>
  void Set(uint32_t id, T v) { values[id] = std::string(reinterpret_cast<const char*>(&v), sizeof v); }
  template <typename T>
  T Value(uint32_t id) const {
    T v{};
    const std::string& s = values.at(id);
    std::copy(s.begin(), s.begin() + sizeof v, reinterpret_cast<char*>(&v));
    return v;
  }

  std::map<uint32_t, std::string> values;        // bytes of each register value
  std::map<uint32_t, int32_t> dynamicAccess;      // answers of GetDynamicAccess
  std::map<uint32_t, uint64_t> variableSizes;     // answers of the size hooks
  std::map<uint32_t, GC_ERROR> failing;           // ids whose value hooks fail
  std::vector<std::string> calls;                // hook log
  std::string xml;
  bool implemented = true;

 protected:
  void OnActivate() override;

  int32_t GetDynamicAccess(uint32_t id) override;
  GC_ERROR ReadString(uint32_t id, std::string& v) override { return Str("ReadString", id, v); }
  GC_ERROR ReadUInt64(uint32_t id, uint64_t& v) override { return Get("ReadUInt64", id, v); }
  GC_ERROR ReadInt64(uint32_t id, int64_t& v) override { return Get("ReadInt64", id, v); }
  GC_ERROR ReadUInt32(uint32_t id, uint32_t& v) override { return Get("ReadUInt32", id, v); }
  GC_ERROR ReadInt32(uint32_t id, int32_t& v) override { return Get("ReadInt32", id, v); }
  GC_ERROR ReadFloat64(uint32_t id, double& v) override { return Get("ReadFloat64", id, v); }
  GC_ERROR ReadFloat32(uint32_t id, float& v) override { return Get("ReadFloat32", id, v); }
  GC_ERROR ReadRaw(uint32_t id, std::vector<uint8_t>& v) override { return Raw("ReadRaw", id, v); }
  GC_ERROR WriteString(uint32_t id, const std::string& v) override { return Put("WriteString", id, v); }
  GC_ERROR WriteUInt64(uint32_t id, uint64_t v) override { return PutNum("WriteUInt64", id, v); }
  GC_ERROR WriteInt64(uint32_t id, int64_t v) override { return PutNum("WriteInt64", id, v); }
  GC_ERROR WriteUInt32(uint32_t id, uint32_t v) override { return PutNum("WriteUInt32", id, v); }
  GC_ERROR WriteInt32(uint32_t id, int32_t v) override { return PutNum("WriteInt32", id, v); }
  GC_ERROR WriteFloat64(uint32_t id, double v) override { return PutNum("WriteFloat64", id, v); }
  GC_ERROR WriteFloat32(uint32_t id, float v) override { return PutNum("WriteFloat32", id, v); }
  GC_ERROR WriteRaw(uint32_t id, const std::vector<uint8_t>& v) override {
    return Put("WriteRaw", id, std::string(v.begin(), v.end()));
  }
  GC_ERROR GetVariableSize(uint32_t id, uint64_t& size) override { return Size("GetVariableSize", id, size); }
  GC_ERROR ReadCustomString(uint32_t id, std::string& v) override { return Str("ReadCustomString", id, v); }
  GC_ERROR ReadCustomUInt32(uint32_t id, uint32_t& v) override { return Get("ReadCustomUInt32", id, v); }
  GC_ERROR ReadCustomRaw(uint32_t id, std::vector<uint8_t>& v) override { return Raw("ReadCustomRaw", id, v); }
  GC_ERROR WriteCustomUInt32(uint32_t id, uint32_t v) override { return PutNum("WriteCustomUInt32", id, v); }
  GC_ERROR WriteCustomRaw(uint32_t id, const std::vector<uint8_t>& v) override {
    return Put("WriteCustomRaw", id, std::string(v.begin(), v.end()));
  }
  GC_ERROR GetCustomVariableSize(uint32_t id, uint64_t& size) override {
    return Size("GetCustomVariableSize", id, size);
  }

 private:
  GC_ERROR Enter(const char* hook, uint32_t id);
  template <typename T>
  GC_ERROR Get(const char* hook, uint32_t id, T& v) {
    GC_ERROR rc = Enter(hook, id);
    if (rc == 0) v = Value<T>(id);
    return rc;
  }
  template <typename T>
  GC_ERROR PutNum(const char* hook, uint32_t id, T v) {
    return Put(hook, id, std::string(reinterpret_cast<const char*>(&v), sizeof v));
  }
  GC_ERROR Str(const char* hook, uint32_t id, std::string& v);
  GC_ERROR Raw(const char* hook, uint32_t id, std::vector<uint8_t>& v);
  GC_ERROR Put(const char* hook, uint32_t id, const std::string& v);
  GC_ERROR Size(const char* hook, uint32_t id, uint64_t& size);
};

}  // namespace GenTLCore::Test

#include "core/TLSControl.h"

namespace GenTLCore::Test {

// The calling thread's last error.
inline LastErrorRecord LastError() {
  LastErrorRecord r;
  GetLastError(r);
  return r;
}

}  // namespace GenTLCore::Test
