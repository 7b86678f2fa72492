// Fuzzes the GenDC container views: header, component and part parsing, the
// chunk walk, every accessor, the checked image geometry and handler dispatch.
// Every byte a view hands out is touched so that AddressSanitizer sees any
// pointer that leaves the input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/stream/GenDCContainer.h"

namespace {

volatile uint8_t sink;

void Touch(const uint8_t* data, uint64_t size) {
  if (size == 0) return;
  sink = data[0];
  sink = data[size - 1];
}

void Inspect(const GenDCContainer& c) {
  sink = static_cast<uint8_t>(c.GetId() + c.GetVersionMajor() + c.GetVersionMinor() + c.GetVersionSubMinor());
  for (const auto& comp : c.GetComponents()) {
    sink = static_cast<uint8_t>(comp->GetTypeId() ^ comp->GetFormat() ^ comp->GetGroupId() ^ comp->GetSourceId() ^
                                comp->GetRegionId() ^ comp->GetRegionOffsetX() ^ comp->GetRegionOffsetY() ^
                                comp->GetTimestamp() ^ comp->IsMetadata());
    for (const auto& part : comp->GetParts()) {
      sink = static_cast<uint8_t>(part->GetSize() ^ part->GetHeaderType() ^ part->GetHeaderSize() ^
                                  part->GetFormat() ^ part->GetFlowId() ^ part->GetFlowOffset());
      Touch(part->GetData(), part->GetDataSize());
      if (auto p1 = std::dynamic_pointer_cast<GenDCPart1D>(part)) {
        // Size is the payload length later code trusts.
        Touch(p1->GetData(), p1->GetSize());
        sink = static_cast<uint8_t>(p1->GetPadding());
      }
      if (auto p2 = std::dynamic_pointer_cast<GenDCPart2D>(part)) {
        sink = static_cast<uint8_t>(p2->GetPaddingX() ^ p2->GetPaddingY());
        for (uint64_t bpp : {1u, 2u, 12u}) {
          if (auto g = p2->GetCheckedGeometry(bpp)) Touch(p2->GetData(), g->byteSize);
        }
        if (auto g = p2->GetCheckedGeometry()) Touch(p2->GetData(), g->byteSize);
      }
      if (auto pc = std::dynamic_pointer_cast<GenDCPartChunk>(part)) {
        for (const auto& chunk : pc->GetChunks()) {
          Touch(chunk->GetData(), chunk->GetLength());
          uint8_t value[8];
          chunk->CopyData(value, sizeof value);
        }
      }
    }
  }
  if (auto crc = c.FindChunk(0x43523332)) sink = static_cast<uint8_t>(crc->GetOffset());
  sink = static_cast<uint8_t>(c.GetChunks().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GenDCContainer container;  // reused, as the decoder listener does
  static bool handlersSet = false;
  if (!handlersSet) {
    container.SetPartDataHandler(0x01100005, Touch);
    container.SetChunkDataHandler(0x43523332, Touch);
    container.SetComponentTypeHandler(0x8001, [](std::shared_ptr<GenDCComponent> c) { sink = c->IsMetadata(); });
    container.SetChunkPartHandler([](std::shared_ptr<GenDCPartChunk> p) { sink = static_cast<uint8_t>(p->GetSize()); });
    container.SetXmlPartHandler([](std::shared_ptr<GenDCPartXml> p) { Touch(p->GetData(), p->GetSize()); });
    handlersSet = true;
  }
  // In place: the views must not reach past the input.
  container.SetData(data, size, false);
  Inspect(container);
  container.Dispatch();
  // A copy parse of the same bytes must give the same result.
  const bool inPlace = container.SetData(data, size, false);
  const size_t count = container.GetComponents().size();
  const bool copied = container.SetData(data, size, true);
  if (inPlace != copied || count != container.GetComponents().size()) __builtin_trap();
  Inspect(container);
  return 0;
}
