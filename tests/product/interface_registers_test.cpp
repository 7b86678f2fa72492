// The Interface description against the registers of the product interface:
// every framework register node lies on a register of its length that
// allows the node's access, and the product's network registers answer
// without a selected device with the refusals of their kind.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/TLSControl.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLEvent.h"
#include "core/modules/GenTLModuleEvent.h"
#include "product/GenTLInterfaceOV.h"
#include "product/InterfaceTagOV.h"
#include "product/ModuleDescriptions.h"
#include "tests/product/support/DescriptionCheck.h"

namespace QtlProductTest {
namespace {

using GenTLCore::CountedPtr;
using GenTLCore::GenTLEvent;
using GenTLCore::GenTLModuleEvent;
using GenTLCore::InterfaceTag;
using GenTLCore::Virel::GenTLInterfaceOV;
using GenTLCore::Virel::InterfaceTagOV;

// The interface is built from a default InterfaceTagOV and activated before any port access.
TEST(InterfaceRegisters, StandardNodesMatchTheInterfaceRegisters) {
  CountedPtr<GenTLInterfaceOV> itf(new GenTLInterfaceOV(CountedPtr<InterfaceTag>(new InterfaceTagOV())));
  itf->Activate();
  // RegisterNodesOnPort parses this description text and returns the register nodes that lie on
  // "InterfacePort".
  const std::string text = GenTLCore::Virel::GetDescription(GenTLCore::Virel::ModuleDescription::Interface);
  int checked = 0;
  for (const RegisterNode& node : RegisterNodesOnPort(text, "InterfacePort")) {
    // The product's own network registers (Custom) come with device discovery.
    if (!node.standard) continue;
    // Each read asks for exactly the node's length at the node's address, so a node pointing at a
    // register of another length is expected to fail.
    std::vector<uint8_t> bytes(node.length);
    size_t size = node.length;
    // Write-only nodes must refuse reads with ACCESS_DENIED; every other node must read
    // successfully.
    EXPECT_EQ(itf->ReadPort(node.address, bytes.data(), &size),
              node.access == "WO" ? GC_ERR_ACCESS_DENIED : GC_ERR_SUCCESS)
        << node.name;
    // Writing the update command would run a real discovery on the host's
    // networks; discovery is checked in network namespaces instead.
    if (node.access != "RO" && node.name != "DeviceUpdateList_Val") {
      std::vector<uint8_t> value(node.length, 0);
      // A write-only node is treated as a command and gets 1 in its first byte; writable nodes get
      // all zeros.
      value[0] = node.access == "WO" ? 1 : 0;
      size = node.length;
      EXPECT_EQ(itf->WritePort(node.address, value.data(), &size), GC_ERR_SUCCESS) << node.name;
    }
    ++checked;
  }
  // The count ensures the parser found all 23 standard nodes and that the loop did not pass
  // because it checked nothing.
  EXPECT_EQ(checked, 23);

  // The interface's ID register holds the framework's ID made from our tag.
  char id[128] = {};
  size_t size = sizeof id;
  // Address 0 is the ID register. The 128 zeroed bytes give EXPECT_STREQ a terminating NUL if the
  // register text is shorter than the buffer.
  ASSERT_EQ(itf->ReadPort(0x0, id, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, itf->GetID().c_str());
}

// Returns the text of the last error record.
std::string LastErrorText() {
  GenTLCore::LastErrorRecord record;
  GenTLCore::GetLastError(record);
  return record.text;
}

TEST(InterfaceRegisters, NetworkRegistersWithoutDevicesRefuseByKind) {
  CountedPtr<GenTLInterfaceOV> itf(new GenTLInterfaceOV(CountedPtr<InterfaceTag>(new InterfaceTagOV())));
  itf->Activate();
  const std::string text = GenTLCore::Virel::GetDescription(GenTLCore::Virel::ModuleDescription::Interface);
  std::map<std::string, RegisterNode> custom;
  for (const RegisterNode& node : RegisterNodesOnPort(text, "InterfacePort"))
    if (!node.standard) custom[node.name] = node;
  // Nine custom registers are expected, and the table below covers each of them for both reading
  // and writing.
  ASSERT_EQ(custom.size(), 9u);

  const std::string invalid = "Invalid Device";
  const std::string unknownRead = "Internal error: cannot identify the interface custom uint32 register to be read";
  const std::string unknownWrite = "Internal error: cannot identify the interface custom uint32 register to be written";
  struct Case {
    const char* node;
    bool write;
    GC_ERROR rc;
    std::string error;  // empty: not checked (the framework's own text)
  };
  // With no device selected, reads of the address registers give "Invalid Device", a read of
  // DeviceForceIP gives the unknown-read text, writes to the address, mask and gateway give the
  // unknown-write text, writing DeviceForceIP fails when the network config is set, and writing
  // Authentication is denied.
  const Case cases[] = {
      {"DeviceIPAddress_Val", false, GC_ERR_ERROR, invalid},
      {"DeviceSubnetMask_Val", false, GC_ERR_ERROR, invalid},
      {"DeviceGateway_Val", false, GC_ERR_ERROR, invalid},
      {"DeviceMACAddress_Val", false, GC_ERR_ERROR, invalid},
      {"DeviceForceIP_Val", false, GC_ERR_ERROR, unknownRead},
      {"DeviceForceIPAddress_Val", false, GC_ERR_ERROR, invalid},
      {"DeviceForceSubnetMask_Val", false, GC_ERR_ERROR, invalid},
      {"DeviceForceGateway_Val", false, GC_ERR_ERROR, invalid},
      {"Authentication_Val", false, GC_ERR_ERROR, invalid},
      {"DeviceIPAddress_Val", true, GC_ERR_ERROR, unknownWrite},
      {"DeviceSubnetMask_Val", true, GC_ERR_ERROR, unknownWrite},
      {"DeviceGateway_Val", true, GC_ERR_ERROR, unknownWrite},
      {"DeviceMACAddress_Val", true, GC_ERR_ERROR, ""},
      {"DeviceForceIP_Val", true, GC_ERR_ERROR, "Setting Network Config failed"},
      {"DeviceForceIPAddress_Val", true, GC_ERR_ERROR, invalid},
      {"DeviceForceSubnetMask_Val", true, GC_ERR_ERROR, invalid},
      {"DeviceForceGateway_Val", true, GC_ERR_ERROR, invalid},
      {"Authentication_Val", true, GC_ERR_ACCESS_DENIED, ""},
  };
  for (const Case& c : cases) {
    // The ASSERT runs before custom[c.node] is used, because operator[] would otherwise insert an
    // empty default node for a misspelled name.
    ASSERT_EQ(custom.count(c.node), 1u) << c.node;
    const RegisterNode& node = custom[c.node];
    // The 0x5A fill is the value written; reads overwrite it.
    std::vector<uint8_t> bytes(node.length, 0x5A);
    size_t size = node.length;
    const GC_ERROR rc = c.write ? itf->WritePort(node.address, bytes.data(), &size)
                                : itf->ReadPort(node.address, bytes.data(), &size);
    EXPECT_EQ(rc, c.rc) << c.node << (c.write ? " write" : " read");
    // Rows with an empty text leave the framework's own message unchecked.
    if (!c.error.empty()) {
      EXPECT_EQ(LastErrorText(), c.error) << c.node << (c.write ? " write" : " read");
    }
  }
}

TEST(InterfaceRegisters, InterfaceHasAModuleEventOf256Bytes) {
  CountedPtr<GenTLInterfaceOV> itf(new GenTLInterfaceOV(CountedPtr<InterfaceTag>(new InterfaceTagOV())));
  itf->Activate();
  CountedPtr<GenTLEvent> event;
  // Registering EVENT_MODULE returns a general GenTLEvent; DynamicCast yields a null pointer
  // unless it is a GenTLModuleEvent, and the next ASSERT catches that.
  ASSERT_EQ(itf->RegisterEvent(EVENT_MODULE, event), GC_ERR_SUCCESS);
  const CountedPtr<GenTLModuleEvent> module = event.DynamicCast<GenTLModuleEvent>();
  ASSERT_TRUE(module);
  EXPECT_EQ(module->MaxDataSize(), 256u);
}

}  // namespace
}  // namespace QtlProductTest
