#include "sdk/control/DataListener.h"

#include <algorithm>

#include "sdk/foundation/SdkLogger.h"

DataListener::DataListener() : logger_(&SdkLogger::Instance()) {}

DataListener::DataListener(std::vector<uint32_t> acceptedIds)
    : acceptedIds_(std::move(acceptedIds)), logger_(&SdkLogger::Instance()) {}

DataListener::~DataListener() = default;

void DataListener::OnData(uint32_t dataId, DataFramePtr frame) {
    if (!frame || frame->empty() || !IsRegistered(dataId)) return;
    // Containers above 4 GiB cannot exist on this stream (the decoder caps
    // the size far below), but never hand on a silently wrapped length.
    if (frame->size() > UINT32_MAX) return;
    OnRawData(frame->data(), static_cast<uint32_t>(frame->size()));
}

void DataListener::DispatchRawData(uint32_t containerId, const uint8_t* data, uint32_t length) {
    if (IsRegistered(containerId)) OnRawData(data, length);
}

bool DataListener::IsRegistered(uint32_t containerId) const {
    return std::find(acceptedIds_.begin(), acceptedIds_.end(), containerId) != acceptedIds_.end();
}
