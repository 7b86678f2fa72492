#pragma once

#include <cstddef>
#include <cstdint>

namespace GenTLCore {

// Value kind of a register. The numbers are part of every register table.
enum RegisterType : int32_t {
  RegisterTypeString = 0,
  RegisterTypeUInt64 = 1,
  RegisterTypeInt64 = 2,
  RegisterTypeUInt32 = 3,
  RegisterTypeInt32 = 4,
  RegisterTypeFloat64 = 5,
  RegisterTypeFloat32 = 6,
  RegisterTypeRaw = 7,
  RegisterTypeGap = 8,  // filler between declared registers, never in a table
};

// Access mode of a register. Dynamic: the current mode is asked from the
// owner (GenTLRegisterMap::GetDynamicAccess) at every access.
enum RegisterAccess : int32_t {
  RegisterAccessRO = 0,
  RegisterAccessWO = 1,
  RegisterAccessRW = 2,
  RegisterAccessNA = 4,
  RegisterAccessDynamic = 5,
};

// First identifier that belongs to the product: ids up to 9999 reach the
// framework's hooks, the others the custom hooks.
constexpr uint32_t FirstCustomRegisterId = 10000;

// One record of a register table; a class that owns a register map keeps
// constant arrays of these and hands them to GenTLRegisterMap::AddRegisters.
struct RegisterDesc {
  int32_t id;
  int32_t type;      // RegisterType 0..7
  uint64_t address;
  uint64_t length;   // used for string and raw records only
  int32_t access;    // RegisterAccess
  uint8_t variableSize;  // used for raw records only
};

static_assert(sizeof(RegisterDesc) == 32, "register table records are 32 bytes");
static_assert(offsetof(RegisterDesc, address) == 8 && offsetof(RegisterDesc, length) == 16 &&
                  offsetof(RegisterDesc, access) == 24 && offsetof(RegisterDesc, variableSize) == 28,
              "register table record layout");

}  // namespace GenTLCore
