// The remote device register table: its shape, and that a register map built
// from it reaches the hook of each record's kind with the record's id, refuses
// what the record's access mode forbids before any hook runs, and delivers a
// read only when the hook succeeds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/modules/GenTLRegisterMap.h"
#include "product/RemoteDeviceRegisterTable.h"

namespace QtlRemoteDeviceTest {
namespace {

using namespace GenTLCore;
using namespace GenTLCore::Virel;

TEST(RemoteDeviceRegisterTable, KindsLengthsAndVariableSize) {
  // Counts records per kind so the totals at the end pin the table's makeup: 78 + 23 + 7 + 2 gives
  // 110 records, and any record added or removed changes one of these counts.
  std::map<int32_t, int> perKind;
  for (const auto& r : RemoteDeviceRegisterTable) {
    SCOPED_TRACE(r.name);
    ++perKind[r.kind];
    EXPECT_FALSE(r.isSigned);
    // Only raw records may report a variable size; a raw record without the flag, or any other
    // kind with it, fails here.
    EXPECT_EQ(r.variableSize, r.kind == RegisterTypeRaw);
    EXPECT_NE(r.access, RegisterAccessNA);
    switch (r.kind) {
      case RegisterTypeUInt32:
      case RegisterTypeFloat32: EXPECT_EQ(r.length, 4u); break;
      // A string record is 64 bytes long or 4096 bytes long, with nothing in between.
      case RegisterTypeString: EXPECT_TRUE(r.length == 64 || r.length == 4096); break;
      // Raw lengths are not checked here, only that raw records are read-only.
      case RegisterTypeRaw: EXPECT_EQ(r.access, RegisterAccessRO); break;
      // A kind outside the four handled is a failure of its own, so a new kind in the table needs
      // a case here.
      default: ADD_FAILURE() << "unexpected kind " << r.kind;
    }
    // Lookup must give back this very record, not an equal one; two records sharing an id could
    // not both satisfy this.
    EXPECT_EQ(FindRemoteDeviceRegister(r.id), &r);
  }
  EXPECT_EQ(perKind[RegisterTypeUInt32], 78);
  EXPECT_EQ(perKind[RegisterTypeFloat32], 23);
  EXPECT_EQ(perKind[RegisterTypeString], 7);
  EXPECT_EQ(perKind[RegisterTypeRaw], 2);
  // Ids with no record give null rather than some other record.
  EXPECT_EQ(FindRemoteDeviceRegister(15000), nullptr);
  EXPECT_EQ(FindRemoteDeviceRegister(15111), nullptr);
}

// Records the description and the handlers rely on by name.
TEST(RemoteDeviceRegisterTable, RecordsByName) {
  // The expected fields of one named record, compared with what lookup by its id returns.
  struct Case {
    uint32_t id;
    const char* name;
    RegisterType kind;
    uint64_t address, length;
    RegisterAccess access;
  };
  // Addresses and lengths are fixed here; raw lengths differ (256 and 4096), and the WO command
  // SettingsRead_Val and its RO text SettingsReadContent_Val sit at different addresses.
  const Case cases[] = {
      {RemoteReg::ROIWidth_Val, "ROIWidth_Val", RegisterTypeUInt32, 0x50000000, 4, RegisterAccessRO},
      {RemoteReg::AcquisitionFrameRate_Val, "AcquisitionFrameRate_Val", RegisterTypeFloat32, 0x50000008, 4,
       RegisterAccessRW},
      {RemoteReg::TriggerSoftware_Val, "TriggerSoftware_Val", RegisterTypeUInt32, 0x50000F34, 4, RegisterAccessWO},
      {RemoteReg::AcquisitionStart_Val, "AcquisitionStart_Val", RegisterTypeUInt32, 0x50000018, 4, RegisterAccessWO},
      {RemoteReg::ExposureTime_Val, "ExposureTime_Val", RegisterTypeUInt32, 0x50000054, 4, RegisterAccessRW},
      {RemoteReg::DeviceModelName_Val, "DeviceModelName_Val", RegisterTypeString, 0x50000090, 64, RegisterAccessRO},
      {RemoteReg::DeviceTemperatureCPU_Val, "DeviceTemperatureCPU_Val", RegisterTypeFloat32, 0x500001D0, 4,
       RegisterAccessRO},
      {RemoteReg::Timer0Assigned_Calc, "Timer0Assigned_Calc", RegisterTypeUInt32, 0x50001F40, 4, RegisterAccessRO},
      {RemoteReg::Scan3dCoordinateSelector_Val, "Scan3dCoordinateSelector_Val", RegisterTypeUInt32, 0x50000A44, 4,
       RegisterAccessRW},
      {RemoteReg::GenDCFlowMappingTable, "GenDCFlowMappingTable", RegisterTypeRaw, 0x50001000, 256, RegisterAccessRO},
      {RemoteReg::GenDCDescriptor, "GenDCDescriptor", RegisterTypeRaw, 0x50002000, 4096, RegisterAccessRO},
      {RemoteReg::SettingsRead_Val, "SettingsRead_Val", RegisterTypeUInt32, 0x50009018, 4, RegisterAccessWO},
      {RemoteReg::SettingsReadContent_Val, "SettingsReadContent_Val", RegisterTypeString, 0x50007018, 4096,
       RegisterAccessRO},
      {RemoteReg::SettingsWrite_Val, "SettingsWrite_Val", RegisterTypeString, 0x50008018, 4096, RegisterAccessWO},
  };
  for (const auto& c : cases) {
    const RemoteDeviceRegister* r = FindRemoteDeviceRegister(c.id);
    // ASSERT ends the test on a missing id before the lines below dereference null.
    ASSERT_NE(r, nullptr) << c.name;
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(r->name, c.name);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->address, c.address);
    EXPECT_EQ(r->length, c.length);
    EXPECT_EQ(r->access, c.access);
  }
}

// A map built from the table whose hooks record which id reached which kind
// and answer a chosen status.
class RecordingMap : public GenTLRegisterMap {
 public:
  // Filled from the same table the tests walk, so every record's address resolves to one of the
  // hooks below.
  RecordingMap() { AddRegisters(RemoteDeviceRegisterDescs()); FinalizeRegMap(); }

  // The one status every hook returns; a test sets it before each access.
  GC_ERROR status = GC_ERR_SUCCESS;
  // Each hook call as (tag, id), where the tag is "r" or "w" plus the kind's tag, or "size".
  std::vector<std::pair<std::string, uint32_t>> calls;

  // Read hooks fill their value before returning the status, so a buffer left untouched under a
  // failing status shows that the map held the value back.
  GC_ERROR ReadCustomUInt32(uint32_t id, uint32_t& v) override { v = 0xA5A5A5A5; return Hit("ru32", id); }
  GC_ERROR WriteCustomUInt32(uint32_t id, uint32_t) override { return Hit("wu32", id); }
  GC_ERROR ReadCustomFloat32(uint32_t id, float& v) override { v = 2.5f; return Hit("rf32", id); }
  GC_ERROR WriteCustomFloat32(uint32_t id, float) override { return Hit("wf32", id); }
  GC_ERROR ReadCustomString(uint32_t id, std::string& v) override { v = "txt"; return Hit("rstr", id); }
  GC_ERROR WriteCustomString(uint32_t id, const std::string&) override { return Hit("wstr", id); }
  GC_ERROR ReadCustomRaw(uint32_t id, std::vector<uint8_t>& v) override {
    // Fills 4096 bytes whatever the status or the record's length.
    v.assign(4096, 0x5A);
    return Hit("rraw", id);
  }
  // Size queries go through Hit too, so they also land in calls.
  GC_ERROR GetCustomVariableSize(uint32_t id, uint64_t& size) override {
    size = 4096;
    return Hit("size", id);
  }

 private:
  // Records the call, then answers the status the test chose.
  GC_ERROR Hit(const char* what, uint32_t id) {
    calls.emplace_back(what, id);
    return status;
  }
};

// Kind to tag suffix; every other kind, raw included, yields "raw", which matches the "rraw" tag
// of the raw read hook.
std::string KindTag(int32_t kind) {
  switch (kind) {
    case RegisterTypeUInt32: return "u32";
    case RegisterTypeFloat32: return "f32";
    case RegisterTypeString: return "str";
    default: return "raw";
  }
}

TEST(RemoteDeviceRegisterTable, MapServesEveryRecordByKindAndAccess) {
  RecordingMap map;
  for (const auto& r : RemoteDeviceRegisterTable) {
    SCOPED_TRACE(r.name);
    // The first test rules out RegisterAccessNA, so WO is the only unreadable mode, RO the only
    // unwritable one, and RW is both.
    const bool readable = r.access != RegisterAccessWO;
    const bool writable = r.access != RegisterAccessRO;
    std::vector<uint8_t> buffer(r.length, 0xEE);
    // A whole-register access; the same size is passed to the read and to the write.
    size_t size = r.length;

    // Each record is read twice, once with a succeeding hook and once with GC_ERR_NOT_AVAILABLE,
    // which must come back from the map unchanged.
    for (GC_ERROR hookStatus : {GC_ERR_SUCCESS, GC_ERR_NOT_AVAILABLE}) {
      map.calls.clear();
      map.status = hookStatus;
      // Refilled so the second pass cannot see bytes the first pass delivered.
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      const GC_ERROR read = map.ReadRegisters(r.address, buffer.data(), &size);
      if (!readable) {
        EXPECT_EQ(read, GC_ERR_ACCESS_DENIED);
        EXPECT_TRUE(map.calls.empty());
      } else {
        EXPECT_EQ(read, hookStatus);
        // ASSERT because calls.back() on an empty vector would be undefined.
        ASSERT_FALSE(map.calls.empty());
        // Checks the last call rather than the only one, since a "size" query may be recorded
        // before a variable-size read.
        EXPECT_EQ(map.calls.back(), std::make_pair("r" + KindTag(r.kind), r.id));
      }
      // Data reach the buffer only on success.
      const bool delivered = buffer[0] != 0xEE;
      // Each hook's value has a first byte other than 0xEE, so one byte is enough to tell whether
      // anything arrived.
      EXPECT_EQ(delivered, readable && hookStatus == GC_ERR_SUCCESS);
    }

    map.calls.clear();
    // Writes are checked only against a succeeding hook.
    map.status = GC_ERR_SUCCESS;
    std::vector<uint8_t> value(r.length, 0);
    const GC_ERROR write = map.WriteRegisters(r.address, value.data(), &size);
    if (!writable) {
      EXPECT_EQ(write, GC_ERR_ACCESS_DENIED);
      EXPECT_TRUE(map.calls.empty());
    } else {
      EXPECT_EQ(write, GC_ERR_SUCCESS);
      ASSERT_FALSE(map.calls.empty());
      // A written record must reach the write hook of its own kind with its own id.
      EXPECT_EQ(map.calls.back(), std::make_pair("w" + KindTag(r.kind), r.id));
    }
  }
}

}  // namespace
}  // namespace QtlRemoteDeviceTest
