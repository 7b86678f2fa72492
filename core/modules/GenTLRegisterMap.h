#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/GenTL.h"
#include "core/modules/RegisterDesc.h"

namespace GenTLCore {

// One register of a map: a byte range of the port's address space served by
// the typed hooks of the map's owner. End() never wraps: records whose range
// would pass the top of the address space are refused at insertion.
class Register {
 public:
  Register(uint64_t address, uint64_t length, int32_t access, int32_t type, uint32_t id, bool variableSize)
      : address(address), length(length), access(access), type(type), id(id), variableSize(variableSize) {}
  virtual ~Register() = default;

  virtual bool IsAvailable() const { return true; }
  uint64_t End() const { return address + length; }

  const uint64_t address;
  const uint64_t length;
  const int32_t access;
  const int32_t type;
  const uint32_t id;
  const bool variableSize;
};

// Filler between declared registers: neither readable nor writable.
class DummyRegister final : public Register {
 public:
  DummyRegister(uint64_t address, uint64_t length)
      : Register(address, length, RegisterAccessNA, RegisterTypeGap, 0, false) {}
  bool IsAvailable() const override { return false; }
};

// The register space of a port served from the owner's memory. The map keeps
// no values: every read asks the owner's typed hook of the register's kind,
// every write hands the new value to it. Ids up to 9999 reach the standard
// hooks, larger ones (as unsigned) the custom hooks. The map has no lock of
// its own; its owner calls it under its handle lock.
class GenTLRegisterMap {
 public:
  GenTLRegisterMap();
  virtual ~GenTLRegisterMap();
  GenTLRegisterMap(const GenTLRegisterMap&) = delete;
  GenTLRegisterMap& operator=(const GenTLRegisterMap&) = delete;

  // Building (owner's activation). Overlapping inserts are dropped, so the
  // register added first wins; records of unknown type are skipped; records
  // of length 0 or running past the top of the address space are refused
  // with a line under "Assert".
  void AddRegisters(const std::vector<RegisterDesc>& records);
  void AddStringRegister(uint64_t address, uint64_t length, int32_t access, uint32_t id);
  void AddUInt32Register(uint64_t address, int32_t access, uint32_t id);
  void ExtendRegMap();
  void FinalizeRegMap();

  // Access: the size is read, never changed.
  GC_ERROR ReadRegisters(uint64_t address, void* buffer, const size_t* size);
  GC_ERROR WriteRegisters(uint64_t address, const void* buffer, const size_t* size);

  uint64_t GetLowestAddress() const { return m_lowest; }
  uint64_t GetEndAddress() const { return m_end; }
  size_t GetNumEntries() const { return m_entries.size(); }  // gaps included

  // Hooks. Defaults record -1001 with an "unexpected ... access" text.
  virtual int32_t GetDynamicAccess(uint32_t id);
  virtual GC_ERROR ReadString(uint32_t id, std::string& value);
  virtual GC_ERROR ReadUInt64(uint32_t id, uint64_t& value);
  virtual GC_ERROR ReadInt64(uint32_t id, int64_t& value);
  virtual GC_ERROR ReadUInt32(uint32_t id, uint32_t& value);
  virtual GC_ERROR ReadInt32(uint32_t id, int32_t& value);
  virtual GC_ERROR ReadFloat64(uint32_t id, double& value);
  virtual GC_ERROR ReadFloat32(uint32_t id, float& value);
  virtual GC_ERROR ReadRaw(uint32_t id, std::vector<uint8_t>& value);
  virtual GC_ERROR WriteString(uint32_t id, const std::string& value);
  virtual GC_ERROR WriteUInt64(uint32_t id, uint64_t value);
  virtual GC_ERROR WriteInt64(uint32_t id, int64_t value);
  virtual GC_ERROR WriteUInt32(uint32_t id, uint32_t value);
  virtual GC_ERROR WriteInt32(uint32_t id, int32_t value);
  virtual GC_ERROR WriteFloat64(uint32_t id, double value);
  virtual GC_ERROR WriteFloat32(uint32_t id, float value);
  virtual GC_ERROR WriteRaw(uint32_t id, const std::vector<uint8_t>& value);
  virtual GC_ERROR GetVariableSize(uint32_t id, uint64_t& size);
  virtual void OnExtendRegMap();
  virtual GC_ERROR ReadCustomString(uint32_t id, std::string& value);
  virtual GC_ERROR ReadCustomUInt64(uint32_t id, uint64_t& value);
  virtual GC_ERROR ReadCustomInt64(uint32_t id, int64_t& value);
  virtual GC_ERROR ReadCustomUInt32(uint32_t id, uint32_t& value);
  virtual GC_ERROR ReadCustomInt32(uint32_t id, int32_t& value);
  virtual GC_ERROR ReadCustomFloat64(uint32_t id, double& value);
  virtual GC_ERROR ReadCustomFloat32(uint32_t id, float& value);
  virtual GC_ERROR ReadCustomRaw(uint32_t id, std::vector<uint8_t>& value);
  virtual GC_ERROR WriteCustomString(uint32_t id, const std::string& value);
  virtual GC_ERROR WriteCustomUInt64(uint32_t id, uint64_t value);
  virtual GC_ERROR WriteCustomInt64(uint32_t id, int64_t value);
  virtual GC_ERROR WriteCustomUInt32(uint32_t id, uint32_t value);
  virtual GC_ERROR WriteCustomInt32(uint32_t id, int32_t value);
  virtual GC_ERROR WriteCustomFloat64(uint32_t id, double value);
  virtual GC_ERROR WriteCustomFloat32(uint32_t id, float value);
  virtual GC_ERROR WriteCustomRaw(uint32_t id, const std::vector<uint8_t>& value);
  virtual GC_ERROR GetCustomVariableSize(uint32_t id, uint64_t& size);

  // Optional fast path for string reads: an owner that keeps the current value
  // of a string register in memory may lend it here (valid until the owner's
  // next change) and so spare a copy of the whole text per read; small chunked
  // reads of a large XML text then cost their own size only. Answer false to
  // have the read go through the string hook.
  virtual bool PeekString(uint32_t id, std::string_view& value);

  static bool IsStandardId(uint32_t id) { return id < FirstCustomRegisterId; }

 private:
  struct Order {
    using is_transparent = void;
    bool operator()(const std::unique_ptr<Register>& a, const std::unique_ptr<Register>& b) const {
      return a->End() <= b->address;
    }
    bool operator()(const std::unique_ptr<Register>& a, uint64_t x) const { return a->End() <= x; }
    bool operator()(uint64_t x, const std::unique_ptr<Register>& b) const { return x < b->address; }
  };
  using Entries = std::set<std::unique_ptr<Register>, Order>;

  bool Insert(uint64_t address, uint64_t length, int32_t access, int32_t type, uint32_t id, bool variableSize);
  int32_t CurrentAccess(const Register& r);
  GC_ERROR ReadRegisterValue(const Register& r, uint64_t offset, uint64_t k, uint8_t* dest);
  GC_ERROR WriteRegisterValue(const Register& r, uint64_t offset, uint64_t k, const uint8_t* src, bool whole,
                              bool readable);
  GC_ERROR VariableSize(const Register& r, uint64_t& size);

  template <typename T>
  GC_ERROR ReadNumeric(const Register& r, uint64_t offset, uint64_t k, uint8_t* dest);
  template <typename T>
  GC_ERROR WriteNumeric(const Register& r, uint64_t offset, uint64_t k, const uint8_t* src, bool whole,
                        bool readable);
  GC_ERROR ReadValue(uint32_t id, uint64_t& v);
  GC_ERROR ReadValue(uint32_t id, int64_t& v);
  GC_ERROR ReadValue(uint32_t id, uint32_t& v);
  GC_ERROR ReadValue(uint32_t id, int32_t& v);
  GC_ERROR ReadValue(uint32_t id, double& v);
  GC_ERROR ReadValue(uint32_t id, float& v);
  GC_ERROR WriteValue(uint32_t id, uint64_t v);
  GC_ERROR WriteValue(uint32_t id, int64_t v);
  GC_ERROR WriteValue(uint32_t id, uint32_t v);
  GC_ERROR WriteValue(uint32_t id, int32_t v);
  GC_ERROR WriteValue(uint32_t id, double v);
  GC_ERROR WriteValue(uint32_t id, float v);
  GC_ERROR ReadStringValue(uint32_t id, std::string& v);
  GC_ERROR WriteStringValue(uint32_t id, const std::string& v);
  GC_ERROR ReadRawValue(uint32_t id, std::vector<uint8_t>& v);
  GC_ERROR WriteRawValue(uint32_t id, const std::vector<uint8_t>& v);

  Entries m_entries;
  uint64_t m_lowest = 0;
  uint64_t m_end = 0;
};

}  // namespace GenTLCore
