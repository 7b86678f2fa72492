/*
 * Lists the remote device's registers once, as an X-macro, and expands that list twice: into the
 * RemoteReg id enum and into a constexpr array of records. Compile-time checks prove that the ids
 * run without gaps from the first id and that no two address ranges overlap. Because the ids are
 * dense, FindRemoteDeviceRegister can find a record by subtracting the first id instead of
 * searching. RemoteDeviceRegisterDescs turns the array into register-map descriptors at run time.
 */
#pragma once
// The remote device's register map: one record per sensor feature register on
// the port "Device" (ids 15001 to 15110). The register map of
// GenTLRemoteDeviceOV is built from this table, its hooks dispatch on the same
// ids, and the Remotedevice description generates its register nodes from it,
// so map and description cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/modules/RegisterDesc.h"

namespace GenTLCore::Virel {

//   X(id, register node name, kind, address, length, access, variable size)
// In id order; the addresses are not.
#define QTL_REMOTE_DEVICE_REGISTERS(X) \
  X(15001, ROIWidth_Val, UInt32, 0x50000000, 4, RO, 0) \
  X(15002, ROIHeight_Val, UInt32, 0x50000004, 4, RO, 0) \
  X(15003, AcquisitionFrameRate_Val, Float32, 0x50000008, 4, RW, 0) \
  X(15004, AcquisitionFrameRateMin_Val, Float32, 0x5000000C, 4, RO, 0) \
  X(15005, AcquisitionFrameRateMax_Val, Float32, 0x50000010, 4, RO, 0) \
  X(15006, PayloadSize_Val, UInt32, 0x50000014, 4, RO, 0) \
  X(15007, TriggerSelector_Val, UInt32, 0x50000F30, 4, RW, 0) \
  X(15008, TriggerSoftware_Val, UInt32, 0x50000F34, 4, WO, 0) \
  X(15009, TriggerSource_Val, UInt32, 0x50000F38, 4, RW, 0) \
  X(15010, TriggerMode_Val, UInt32, 0x50000F3C, 4, RW, 0) \
  X(15011, LineSelector_Val, UInt32, 0x50000F40, 4, RW, 0) \
  X(15012, LineMode_Val, UInt32, 0x50000F44, 4, RW, 0) \
  X(15013, LineSource_Val, UInt32, 0x50000F48, 4, RW, 0) \
  X(15014, Line1_TriggerSource_Avail_Calc, UInt32, 0x50000F4C, 4, RO, 0) \
  X(15015, Line2_TriggerSource_Avail_Calc, UInt32, 0x50000F50, 4, RO, 0) \
  X(15016, Line3_TriggerSource_Avail_Calc, UInt32, 0x50000F54, 4, RO, 0) \
  X(15017, Line4_TriggerSource_Avail_Calc, UInt32, 0x50000F58, 4, RO, 0) \
  X(15018, LineOutput_Avail_Calc, UInt32, 0x50000F5C, 4, RO, 0) \
  X(15019, TimerDuration_Val, Float32, 0x50000F60, 4, RW, 0) \
  X(15020, TimerDurationMin_Val, Float32, 0x50000F64, 4, RO, 0) \
  X(15021, TimerDurationMax_Val, Float32, 0x50000F68, 4, RO, 0) \
  X(15022, TimerDelay_Val, Float32, 0x50000F6C, 4, RW, 0) \
  X(15023, TimerDelayMin_Val, Float32, 0x50000F70, 4, RO, 0) \
  X(15024, TimerDelayMax_Val, Float32, 0x50000F74, 4, RO, 0) \
  X(15025, TimerTriggerSource_Val, UInt32, 0x50000F78, 4, RW, 0) \
  X(15026, AcquisitionMode_Val, UInt32, 0x50000F7C, 4, RW, 0) \
  X(15027, HDREnable_Val, UInt32, 0x50000F80, 4, RW, 0) \
  X(15028, AcquisitionStart_Val, UInt32, 0x50000018, 4, WO, 0) \
  X(15029, AcquisitionStop_Val, UInt32, 0x5000001C, 4, WO, 0) \
  X(15030, ChunkModeActive_Val, UInt32, 0x50000020, 4, RO, 0) \
  X(15031, ChunkScan3dOutputMode_Val, UInt32, 0x50000024, 4, RO, 0) \
  X(15032, AcquisitionPriority_Val, UInt32, 0x50000028, 4, RW, 0) \
  X(15033, GenDCFlowMappingTable_Len, UInt32, 0x50000048, 4, RO, 0) \
  X(15034, GenDCDescriptor_Len, UInt32, 0x5000004C, 4, RO, 0) \
  X(15035, LightBrightness_Val, UInt32, 0x50000050, 4, RW, 0) \
  X(15036, ExposureTime_Val, UInt32, 0x50000054, 4, RW, 0) \
  X(15037, ExposureTimeMin_Val, UInt32, 0x5000005C, 4, RO, 0) \
  X(15038, ExposureTimeMax_Val, UInt32, 0x50000060, 4, RO, 0) \
  X(15039, AutoAdjustAOIWidth_Val, UInt32, 0x50000064, 4, RW, 0) \
  X(15040, AutoAdjustAOIWidthMax_Val, UInt32, 0x50000068, 4, RO, 0) \
  X(15041, AutoAdjustAOIOffsetX_Val, UInt32, 0x5000006C, 4, RW, 0) \
  X(15042, AutoAdjustAOIOffsetXMax_Val, UInt32, 0x50000070, 4, RO, 0) \
  X(15043, AutoAdjustAOIHeight_Val, UInt32, 0x50000074, 4, RW, 0) \
  X(15044, AutoAdjustAOIHeightMax_Val, UInt32, 0x50000078, 4, RO, 0) \
  X(15045, AutoAdjustAOIOffsetY_Val, UInt32, 0x5000007C, 4, RW, 0) \
  X(15046, AutoAdjustAOIOffsetYMax_Val, UInt32, 0x50000080, 4, RO, 0) \
  X(15047, Decimation_Val, UInt32, 0x50000084, 4, RW, 0) \
  X(15048, AutoAdjust_Val, UInt32, 0x50000088, 4, RW, 0) \
  X(15049, Gain_Val, UInt32, 0x5000008C, 4, RW, 0) \
  X(15050, DeviceModelName_Val, String, 0x50000090, 64, RO, 0) \
  X(15051, DeviceVendorName_Val, String, 0x500000D0, 64, RO, 0) \
  X(15052, DeviceVersion_Val, String, 0x50000110, 64, RO, 0) \
  X(15053, DeviceFirmwareVersion_Val, String, 0x50000150, 64, RO, 0) \
  X(15054, DeviceSerialNumber_Val, String, 0x50000190, 64, RO, 0) \
  X(15055, DeviceTemperatureCPU_Val, Float32, 0x500001D0, 4, RO, 0) \
  X(15056, DeviceTemperatureLightEngine_Val, Float32, 0x500001D8, 4, RO, 0) \
  X(15057, DeviceTemperatureImageSensor_Val, Float32, 0x500001DC, 4, RO, 0) \
  X(15058, DeviceTemperatureLED_Val, Float32, 0x500001E0, 4, RO, 0) \
  X(15059, DeviceTemperatureInternalHousing_Val, Float32, 0x500001E4, 4, RO, 0) \
  X(15060, Engine3D_Val, UInt32, 0x500001E8, 4, RW, 0) \
  X(15061, StackSize_Val, UInt32, 0x500001EC, 4, RW, 0) \
  X(15062, Projection2D_Val, UInt32, 0x500001F0, 4, RW, 0) \
  X(15063, MedianFilterEnable_Val, UInt32, 0x500001F4, 4, RW, 0) \
  X(15064, OutlierFilterEnable_Val, UInt32, 0x500001F8, 4, RW, 0) \
  X(15065, OutlierFilterSigma_Val, Float32, 0x500001FC, 4, RW, 0) \
  X(15066, OutlierFilterSigmaMin_Val, Float32, 0x50000200, 4, RO, 0) \
  X(15067, OutlierFilterSigmaMax_Val, Float32, 0x50000204, 4, RO, 0) \
  X(15068, OutlierFilterMinClusterSize_Val, UInt32, 0x50000208, 4, RW, 0) \
  X(15069, OutlierFilterMinClusterSizeMin_Val, UInt32, 0x5000020C, 4, RO, 0) \
  X(15070, OutlierFilterMinClusterSizeMax_Val, UInt32, 0x50000210, 4, RO, 0) \
  X(15071, ExtendedWorkingArea_Val, UInt32, 0x50000224, 4, RW, 0) \
  X(15072, ComponentEnableIntensity_Val, UInt32, 0x50000228, 4, RW, 0) \
  X(15073, ComponentEnableConfidence_Val, UInt32, 0x5000022C, 4, RW, 0) \
  X(15074, ComponentEnableRange_Val, UInt32, 0x50000230, 4, RO, 0) \
  X(15075, SmoothingFilterEnable_Val, UInt32, 0x50000234, 4, RW, 0) \
  X(15076, SmoothingFilterKernel_Val, UInt32, 0x50000238, 4, RW, 0) \
  X(15077, SmoothingFilterKernelMin_Val, UInt32, 0x5000023C, 4, RO, 0) \
  X(15078, SmoothingFilterKernelMax_Val, UInt32, 0x50000240, 4, RO, 0) \
  X(15079, WorkingAreaCFilter_Val, UInt32, 0x50000244, 4, RW, 0) \
  X(15080, WorkingAreaCMin_Val, UInt32, 0x50000248, 4, RW, 0) \
  X(15081, WorkingAreaCMinMin_Val, UInt32, 0x5000024C, 4, RO, 0) \
  X(15082, WorkingAreaCMinMax_Val, UInt32, 0x50000250, 4, RO, 0) \
  X(15083, WorkingAreaCMax_Val, UInt32, 0x50000254, 4, RW, 0) \
  X(15084, WorkingAreaCMaxMin_Val, UInt32, 0x50000258, 4, RO, 0) \
  X(15085, WorkingAreaCMaxMax_Val, UInt32, 0x5000025C, 4, RO, 0) \
  X(15086, ConfidenceThreshold_Val, UInt32, 0x50001F30, 4, RW, 0) \
  X(15087, ConfidenceThresholdMax_Val, UInt32, 0x50001F34, 4, RO, 0) \
  X(15088, ConfidenceThresholdMin_Val, UInt32, 0x50001F38, 4, RO, 0) \
  X(15089, ConfidenceFilterEnable_Val, UInt32, 0x50001F3C, 4, RW, 0) \
  X(15090, Timer0Assigned_Calc, UInt32, 0x50001F40, 4, RO, 0) \
  X(15091, PixelFormat_Val, UInt32, 0x50000A24, 4, RW, 0) \
  X(15092, AcquisitionEngine_Val, UInt32, 0x50000A28, 4, RW, 0) \
  X(15093, Scan3dCoordinateScale_Val, Float32, 0x50000A2C, 4, RO, 0) \
  X(15094, Scan3dCoordinateOffset_Val, Float32, 0x50000A30, 4, RO, 0) \
  X(15095, Scan3dAxisMin_Val, Float32, 0x50000A34, 4, RO, 0) \
  X(15096, Scan3dAxisMax_Val, Float32, 0x50000A38, 4, RO, 0) \
  X(15097, Scan3dAxisMinStart_Val, Float32, 0x50000A3C, 4, RO, 0) \
  X(15098, Scan3dAxisMaxStart_Val, Float32, 0x50000A40, 4, RO, 0) \
  X(15099, Scan3dCoordinateSelector_Val, UInt32, 0x50000A44, 4, RW, 0) \
  X(15100, GenDCFlowMappingTable, Raw, 0x50001000, 256, RO, 1) \
  X(15101, GenDCDescriptor, Raw, 0x50002000, 4096, RO, 1) \
  X(15102, UserSetSelector_Val, UInt32, 0x50003000, 4, RW, 0) \
  X(15103, UserSetCurrent_Val, UInt32, 0x50003004, 4, RO, 0) \
  X(15104, UserSetLoad_Val, UInt32, 0x50003008, 4, WO, 0) \
  X(15105, UserSetSave_Val, UInt32, 0x5000300C, 4, WO, 0) \
  X(15106, UserSetDefault_Val, UInt32, 0x50003010, 4, RW, 0) \
  X(15107, DeviceReset_Val, UInt32, 0x50003014, 4, WO, 0) \
  X(15108, SettingsRead_Val, UInt32, 0x50009018, 4, WO, 0) \
  X(15109, SettingsReadContent_Val, String, 0x50007018, 4096, RO, 0) \
  X(15110, SettingsWrite_Val, String, 0x50008018, 4096, WO, 0)

// The ids by register node name: RemoteReg::ExposureTime_Val is 15036.
namespace RemoteReg {
// Each macro row becomes an enumerator named after its register node, with the row's id as its
// value; the enum has no name, so the enumerators convert to uint32_t without a cast.
enum : uint32_t {
#define QTL_REMOTE_REG_ID(id, name, kind, address, length, access, variable) name = id,
  QTL_REMOTE_DEVICE_REGISTERS(QTL_REMOTE_REG_ID)
#undef QTL_REMOTE_REG_ID
};
}  // namespace RemoteReg

// What a register node of the description needs: name, kind (IntReg for
// UInt32, FloatReg for Float32, StringReg for String, Register for Raw),
// address, length, access and, for integers, the sign (every integer here is
// a 32-bit unsigned register of the map).
struct RemoteDeviceRegister {
  // The row's first macro column; the density check ties it to the record's index in the array.
  uint32_t id;
  const char* name;
  RegisterType kind;
  // Start of the byte range [address, address + length) that the overlap check tests.
  uint64_t address;
  // 64 or 4096 for string registers, 256 or 4096 for the raw blocks, and 4 for every other row.
  uint64_t length;
  RegisterAccess access;
  // True only where the last macro column is nonzero, which in this table is the two GenDC raw
  // blocks, 15100 and 15101.
  bool variableSize;
  // Every record the macro builds sets this to false.
  bool isSigned;

  // Narrows the id to int32_t, which 15001..15110 fit without change, and turns variableSize into
  // 0 or 1; the name and the sign are not carried into RegisterDesc.
  constexpr RegisterDesc Desc() const {
    return RegisterDesc{static_cast<int32_t>(id), kind, address, length, access, static_cast<uint8_t>(variableSize)};
  }
};

// Every lookup and the density check measure an id as an offset from this value.
inline constexpr uint32_t RemoteDeviceFirstRegisterId = 15001;

// The kind and access columns are pasted onto a prefix, so UInt32 becomes RegisterTypeUInt32 and
// RO becomes RegisterAccessRO, while the node name is turned into a string.
inline constexpr RemoteDeviceRegister RemoteDeviceRegisterTable[] = {
#define QTL_REMOTE_REG_RECORD(id, name, kind, address, length, access, variable) \
  {id, #name, RegisterType##kind, address, length, RegisterAccess##access, variable != 0, false},
    QTL_REMOTE_DEVICE_REGISTERS(QTL_REMOTE_REG_RECORD)
#undef QTL_REMOTE_REG_RECORD
};

// Taken from the array's size, so it follows any added row; the static_assert below pins it at
// 110, so adding or removing a row also means updating that check.
inline constexpr size_t RemoteDeviceRegisterCount = sizeof(RemoteDeviceRegisterTable) / sizeof(RemoteDeviceRegister);
static_assert(RemoteDeviceRegisterCount == 110, "the remote device has 110 registers");

namespace detail {
// Entry i must carry id 15001 + i; for example, entry 35 must be 15036. A gap, a duplicate or two
// swapped rows make this false and fail the build.
constexpr bool RemoteDeviceIdsDense() {
  for (size_t i = 0; i < RemoteDeviceRegisterCount; ++i)
    if (RemoteDeviceRegisterTable[i].id != RemoteDeviceFirstRegisterId + i) return false;
  return true;
}
// Compares each pair once (j > i), 5995 comparisons for 110 rows, all at compile time.
constexpr bool RemoteDeviceRangesDisjoint() {
  for (size_t i = 0; i < RemoteDeviceRegisterCount; ++i)
    for (size_t j = i + 1; j < RemoteDeviceRegisterCount; ++j) {
      const auto& a = RemoteDeviceRegisterTable[i];
      const auto& b = RemoteDeviceRegisterTable[j];
      // Two half-open ranges overlap when each starts before the other ends. A 4-byte register at
      // 0x50000050 and one at 0x50000052 overlap, since 0x50000050 < 0x50000056 and 0x50000052 <
      // 0x50000054. Ranges that only touch, such as one at 0x50000000 and one at 0x50000004, do
      // not.
      if (a.address < b.address + b.length && b.address < a.address + a.length) return false;
    }
  return true;
}
}  // namespace detail
// The map drops overlapping inserts silently, so a typo in an address would
// lose a register; keep the table honest at compile time.
static_assert(detail::RemoteDeviceIdsDense(), "remote device register ids run 15001..15110 in order");
static_assert(detail::RemoteDeviceRangesDisjoint(), "remote device registers must not overlap");

// The record of `id`, or nullptr when the id is not a remote device register.
constexpr const RemoteDeviceRegister* FindRemoteDeviceRegister(uint32_t id) {
  // The arithmetic is unsigned: the first test keeps id minus first from wrapping, and the second
  // rejects ids past the last one. So 15036 gives index 35, while 15000 and 15111 give nullptr.
  return id >= RemoteDeviceFirstRegisterId && id - RemoteDeviceFirstRegisterId < RemoteDeviceRegisterCount
             ? &RemoteDeviceRegisterTable[id - RemoteDeviceFirstRegisterId]
             : nullptr;
}

// The table as the register map's records, in table order.
std::vector<RegisterDesc> RemoteDeviceRegisterDescs();

}  // namespace GenTLCore::Virel
