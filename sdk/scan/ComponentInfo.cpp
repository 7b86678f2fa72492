/*
 * Builds a ComponentInfo record from a component and its first part in a zeroed local copy. It
 * then copies that record into the caller's only once the caller's declared size is large enough.
 * Image sizes and padding come from the first part, chosen by its header type: a 2D part gives
 * both dimensions, a 1D part a single row.
 */
#include "sdk/scan/ComponentInfo.h"

#include <cstring>

#include "sdk/scan/PixelFormatNames.h"
#include "sdk/stream/GenDCPartKinds.h"

namespace {

constexpr int32_t kNullRecord = -101;
constexpr int32_t kInvalidArgument = -103;
constexpr int32_t kNoData = -202;
constexpr uint32_t kRecordSize = sizeof(ComponentInfo);

}  // namespace

int32_t FillComponentInfo(const std::shared_ptr<GenDCComponent>& component, uint32_t index, ComponentInfo* info) {
    if (info == nullptr) return kNullRecord;
    if (!component) return kInvalidArgument;
    const auto parts = component->GetParts();
    if (parts.empty() || !parts.front()) return kNoData;
    const auto& first = parts.front();

    ComponentInfo record;
    // Zeroes the padding and every field not set below, including the sizes when neither part
    // branch applies.
    std::memset(&record, 0, sizeof record);
    record.size = kRecordSize;
    record.index = index;
    record.dataSize = first->GetDataSize();
    record.timestamp = component->GetTimestamp();
    record.typeId = component->GetTypeId();
    const uint32_t format = component->GetFormat();
    record.pixelFormat = format;
    // Bits 16 to 23 of the format: 0x01080001 gives 8.
    record.bitsPerPixel = (format >> 16) & 0xFF;
    record.regionOffsetX = component->GetRegionOffsetX();
    record.regionOffsetY = component->GetRegionOffsetY();
    record.partCount = static_cast<uint32_t>(parts.size());
    record.groupId = component->GetGroupId();
    record.sourceId = component->GetSourceId();
    record.regionId = component->GetRegionId();
    record.isMetadata = component->IsMetadata() ? 1 : 0;
    record.isValid = component->IsValid() ? 1 : 0;
    // Every name is shorter than the field; the rest stays zero.
    std::strncpy(record.pixelFormatName, GetPixelFormatName(format), sizeof record.pixelFormatName - 1);

    // Masking with 0x4F00 lets 0x4201 select the 2D branch and 0x4100 the 1D one; a cast that
    // fails leaves the sizes zero.
    const uint16_t kind = first->GetHeaderType() & 0x4F00;
    if (kind == 0x4200) {
        if (const auto image = std::dynamic_pointer_cast<GenDCPart2D>(first)) {
            record.sizeX = image->GetSizeX();
            record.sizeY = image->GetSizeY();
            record.paddingX = image->GetPaddingX();
            record.paddingY = image->GetPaddingY();
        }
    } else if (kind == 0x4100) {
        if (const auto linear = std::dynamic_pointer_cast<GenDCPart1D>(first)) {
            record.sizeX = static_cast<uint32_t>(linear->GetSize());
            record.sizeY = 1;
            record.paddingX = linear->GetPadding();
        }
    }

    // Checked last, so a record that is too small is never written.
    if (info->size < kRecordSize) return kInvalidArgument;
    std::memcpy(info, &record, kRecordSize);
    return 0;
}
