// The Interface description against the registers of the product interface:
// every framework register node lies on a register of its length that
// allows the node's access.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/modules/CountedPtr.h"
#include "product/GenTLInterfaceOV.h"
#include "product/InterfaceTagOV.h"
#include "product/ModuleDescriptions.h"
#include "tests/product/support/DescriptionCheck.h"

namespace QtlProductTest {
namespace {

using GenTLCore::CountedPtr;
using GenTLCore::InterfaceTag;
using GenTLCore::Virel::GenTLInterfaceOV;
using GenTLCore::Virel::InterfaceTagOV;

TEST(InterfaceRegisters, StandardNodesMatchTheInterfaceRegisters) {
  CountedPtr<GenTLInterfaceOV> itf(new GenTLInterfaceOV(CountedPtr<InterfaceTag>(new InterfaceTagOV())));
  itf->Activate();
  const std::string text = GenTLCore::Virel::GetDescription(GenTLCore::Virel::ModuleDescription::Interface);
  int checked = 0;
  for (const RegisterNode& node : RegisterNodesOnPort(text, "InterfacePort")) {
    // The product's own network registers (Custom) come with device discovery.
    if (!node.standard) continue;
    std::vector<uint8_t> bytes(node.length);
    size_t size = node.length;
    EXPECT_EQ(itf->ReadPort(node.address, bytes.data(), &size),
              node.access == "WO" ? GC_ERR_ACCESS_DENIED : GC_ERR_SUCCESS)
        << node.name;
    // Writing the update command would run a real discovery on the host's
    // networks; discovery is checked in network namespaces instead.
    if (node.access != "RO" && node.name != "DeviceUpdateList_Val") {
      std::vector<uint8_t> value(node.length, 0);
      value[0] = node.access == "WO" ? 1 : 0;
      size = node.length;
      EXPECT_EQ(itf->WritePort(node.address, value.data(), &size), GC_ERR_SUCCESS) << node.name;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 23);

  // The interface's ID register holds the framework's ID made from our tag.
  char id[128] = {};
  size_t size = sizeof id;
  ASSERT_EQ(itf->ReadPort(0x0, id, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, itf->GetID().c_str());
}

}  // namespace
}  // namespace QtlProductTest
