/*
 * Parses the sensor's own container stream, in which each container starts with a 4-byte id and a
 * 4-byte length word that includes that 8-byte header. OnRawData first offers a delivered
 * container to a handler registered for its id and otherwise passes it to DispatchFixed, which
 * calls the public handler slots. The Walk methods step through containers packed back to back
 * inside a payload and call the same slots, recursing into nested base containers. debugMode_ is
 * the one piece of state that changes during dispatch: it routes debug containers and falls back
 * to -1 after a one-shot mode.
 */
#include "sdk/control/DataListenerTarn_Ravo.h"

#include <algorithm>
#include <cstring>

#include "sdk/foundation/SdkLogger.h"

namespace {
// memcpy allows the word to sit at any alignment and reads it in the host's byte order.
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Calling an empty std::function throws, so each slot the owner left unset is skipped quietly.
template <class F, class... A>
void Call(const F& f, A... args)
{
    if (f)
        f(args...);
}
}  // namespace

// These ids pass the base filter. kCrcDataId is accepted but DispatchFixed has no case for it, and
// ids missing from this list (kFpgaRegisterId, kUserSetDataId, kDatabaseDataId) reach OnRawData
// only after a RegisterHandler call.
DataListenerTarn_Ravo::DataListenerTarn_Ravo()
    : DataListener({kBaseContainerId, kAcquisitionStackHeaderId, kGeneralRegisterId, kFpgaStatisticId,
                    kControlRegisterId, kStatusId, kCmosRegisterId, kRawPictureId, kHdrPicture1Id, kHdrPicture2Id,
                    kPointCloudDataId, kPointCloudDataId2, kCrcDataId, kXmlDataId, kCurrentStateId,
                    kFractionalDataId, kDebugId, kCommandAnswerId})
{
}

DataListenerTarn_Ravo::~DataListenerTarn_Ravo() = default;

void DataListenerTarn_Ravo::RegisterHandler(uint32_t containerId, PayloadHandler handler)
{
    // Assigning into the map replaces an earlier handler, while AddDataId appends each time, so
    // registering an id twice lists it twice without changing IsRegistered.
    mapped_[containerId] = std::move(handler);
    AddDataId(containerId);
}

bool DataListenerTarn_Ravo::DispatchMapped(uint32_t containerId, const uint8_t* payload, uint32_t length)
{
    const auto it = mapped_.find(containerId);
    // An id registered with an empty handler returns false, so the fixed dispatch still gets the
    // container.
    if (it == mapped_.end() || !it->second)
        return false;
    it->second(payload, length);
    return true;
}

void DataListenerTarn_Ravo::OnRawData(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length < 8)
        return;
    const uint32_t id = ReadU32(data);
    // The length word comes from the network: never read past what was
    // delivered, whatever it claims.
    const uint32_t claimed = ReadU32(data + 4);
    // Rejecting claimed < 8 and length < 8 keeps size - 8 from wrapping, because size is then at
    // least 8.
    if (claimed < 8)
        return;
    // For example, a claim of 100 with 60 bytes delivered gives size 60, so handlers see 52
    // payload bytes.
    const uint32_t size = std::min(claimed, length);
    // A registered handler takes precedence even over an id that has a fixed slot.
    if (DispatchMapped(id, data + 8, size - 8))
        return;
    DispatchFixed(id, data, size);
}

void DataListenerTarn_Ravo::DispatchFixed(uint32_t id, const uint8_t* c, uint32_t size)
{
    const uint8_t* payload = c + 8;
    const uint32_t n = size - 8;
    switch (id) {
    case kBaseContainerId:
        // Only a base container longer than 16 bytes whose first payload word is kDatabaseDataId
        // goes to databaseData, and it goes whole, header included; any other base container is
        // ignored here.
        if (size > 16 && ReadU32(c + 8) == kDatabaseDataId)
            Call(databaseData, c, static_cast<int>(size));
        break;
    case kAcquisitionStackHeaderId:
        Call(acquisitionStackHeader);
        break;
    case kFractionalDataId:
        Logger().Log(SdkLogger::LevelDebug, "FRACTIONAL DATA READED");
        Call(fractionalNotification);
        Call(fractionalData, payload, n);
        break;
    case kPointCloudDataId:
    case kPointCloudDataId2:
        Logger().Log(SdkLogger::LevelDebug, "Tarn_Ravo_POINT_CLOUD_DATA_CONTAINER_ID READED");
        // The first notification, then the data, then the second notification, always in this
        // order.
        Call(pointCloudNotificationFirst);
        Call(pointCloudData, payload, n);
        Call(pointCloudNotificationSecond);
        break;
    case kRawPictureId:
        Call(rawPicture, payload, n);
        break;
    case kHdrPicture1Id:
        Call(hdrPicture1, payload, n);
        break;
    case kHdrPicture2Id:
        Call(hdrPicture2, payload, n);
        break;
    case kStatusId:
        Call(status, payload, n);
        break;
    case kGeneralRegisterId:
        Call(generalRegister, payload, n);
        break;
    case kFpgaStatisticId:
        Call(fpgaStatistic, payload, n);
        break;
    case kControlRegisterId:
        // Both control slots receive the same payload, first before second.
        Call(controlRegisterFirst, payload, n);
        Call(controlRegisterSecond, payload, n);
        break;
    case kCmosRegisterId:
        Call(cmosRegister, payload, n);
        break;
    case kCurrentStateId:
        Call(currentState, payload, n);
        break;
    case kXmlDataId:
        Call(xmlData, payload, n);
        break;
    case kCommandAnswerId:
        Call(commandAnswer, payload, n);
        break;
    case kDebugId: {
        // The debug handlers take the data behind the debug header; a
        // container too short to have any gets no pointer into foreign bytes.
        const uint8_t* body = size > 16 ? c + 16 : nullptr;
        // Modes 1, 2 and 3 are one-shot and then drop to -1, which the default branch sends to
        // debugMode2. For example, after SetDebugMode(3) the next debug container goes whole to
        // debugMode3 and later ones go to debugMode2.
        switch (debugMode_) {
        case 1:
            Call(debugMode1, body);
            debugMode_ = -1;
            break;
        case 2:
            Call(debugMode2, body);
            debugMode_ = -1;
            break;
        case 3:
            Call(debugMode3, c, static_cast<int>(size));
            debugMode_ = -1;
            break;
        default:
            Call(debugMode2, body);
            break;
        }
        break;
    }
    default:
        break;
    }
}

bool DataListenerTarn_Ravo::WalkNested(const uint8_t* b, int& o, int n)
{
    // Needs a full 8-byte header at o, that is o + 8 <= n; the 64-bit sums keep o + 7 and o + m
    // from overflowing int. With n = 20 and o = 12, only m = 8 fits.
    if (b == nullptr || o < 0 || static_cast<int64_t>(o) + 7 >= n)
        return false;
    const uint32_t m = ReadU32(b + o + 4);
    if (m < 8 || static_cast<int64_t>(o) + m > n)
        return false;
    const uint32_t id = ReadU32(b + o);
    const uint8_t* payload = b + o + 8;
    const uint32_t pn = m - 8;
    switch (id) {
    case kBaseContainerId:
        // Recursion ends because each nested payload (m - 8 bytes) is shorter than the buffer that
        // holds it.
        WalkPayload(payload, static_cast<int>(pn));
        break;
    case kFractionalDataId:
        Logger().Log(SdkLogger::LevelDebug, "FRACTIONAL DATA READED");
        Call(fractionalNotification);
        Call(fractionalData, payload, pn);
        break;
    case kPointCloudDataId:
    case kPointCloudDataId2:
        Logger().Log(SdkLogger::LevelDebug, "Tarn_Ravo_POINT_CLOUD_DATA_CONTAINER_ID READED");
        Call(pointCloudNotificationFirst);
        Call(pointCloudData, payload, pn);
        // A point cloud ends the walk.
        o = n + static_cast<int>(m);
        return true;
    case kRawPictureId:
        Logger().Log(SdkLogger::LevelDebug, "CAMERA RAW DATA READED, CALLING CAMERA READY EVENT %X", id);
        Call(rawPicture, payload, pn);
        break;
    case kGeneralRegisterId:
        Logger().Log(SdkLogger::LevelDebug, "Tarn_Ravo_GENERAL_REGISTER_CONTAINER_ID %X, size: %d", id,
                     static_cast<int>(m));
        Call(generalRegister, payload, pn);
        break;
    case kHdrPicture1Id:
        Call(hdrPicture1, payload, pn);
        break;
    case kHdrPicture2Id:
        Call(hdrPicture2, payload, pn);
        break;
    case kXmlDataId:
        Call(xmlData, payload, pn);
        break;
    case kCommandAnswerId:
        Call(commandAnswer, payload, pn);
        break;
    default:
        break;
    }
    // Moves to the next container by the length word, which was already checked to fit in n.
    o += static_cast<int>(m);
    return true;
}

void DataListenerTarn_Ravo::WalkPayload(const uint8_t* payload, int length)
{
    int offset = 0;
    // Stops at the first false: trailing bytes shorter than a header, a length word below 8, or
    // one running past length all end the walk without a report.
    while (WalkNested(payload, offset, length)) {
    }
}

void DataListenerTarn_Ravo::WalkBaseContainer(const uint8_t* c)
{
    // Has no delivered length to cap against, so the caller must have the whole length that the
    // word claims readable at c.
    if (c == nullptr || ReadU32(c) != kBaseContainerId)
        return;
    const uint32_t length = ReadU32(c + 4);
    if (length < 8)
        return;
    WalkPayload(c + 8, static_cast<int>(length - 8));
}

// Uses the delivered length, not the length word; ids other than base and acquisition stack header
// are ignored.
void DataListenerTarn_Ravo::WalkContainer(const uint8_t* c, uint32_t length)
{
    if (c == nullptr || length < 8)
        return;
    const uint32_t id = ReadU32(c);
    if (id == kBaseContainerId) {
        WalkPayload(c + 8, static_cast<int>(length - 8));
    } else if (id == kAcquisitionStackHeaderId) {
        Call(acquisitionStackHeader);
        WalkPayload(c + 8, static_cast<int>(length - 8));
    }
}

std::string DataListenerTarn_Ravo::GetContainerIdName(uint32_t id)
{
    // Gives names for log text; kPointCloudDataId2, kCommandAnswerId, kUserSetDataId and
    // kDatabaseDataId fall to the unknown name.
    switch (id) {
    case kBaseContainerId: return "Tarn_Ravo_BASE_CONTAINER_ID";
    case kAcquisitionStackHeaderId: return "ACQUSITION_STACK_HEADER";
    case kFractionalDataId: return "Tarn_Ravo_FRACTIONAL_DATA_ID";
    case kPointCloudDataId: return "POINT_CLOUD_DATA_CONTAINER_ID";
    case kRawPictureId: return "RAW_PICTURE_DATA_CONTAINER_ID";
    case kHdrPicture1Id: return "HDR_PICTURE_1_ID";
    case kHdrPicture2Id: return "HDR_PICTURE_2_ID";
    case kStatusId: return "Tarn_Ravo_STATUS_CONTAINER_ID";
    case kGeneralRegisterId: return "GENERAL_REGISTER_CONTAINER_ID";
    case kFpgaStatisticId: return "Tarn_Ravo_FPGA_STATISTIC_CONTAINER_ID";
    case kFpgaRegisterId: return "Tarn_Ravo_FPGA_REGISTER_CONTAINER_ID";
    case kControlRegisterId: return "CONTROL_REGISTER_CONTAINER_ID";
    case kCmosRegisterId: return "CMOS_REGISTER_CONTAINER_ID";
    case kCurrentStateId: return "Tarn_Ravo_CURRENT_STATE_DATA_ID";
    case kCrcDataId: return "CRC_DATA_CONTAINER_ID";
    case kXmlDataId: return "Tarn_Ravo_XML_DATA_ID";
    case kDebugId: return "Tarn_Ravo_DEBUG_CONTAINER_ID";
    default: return "UNKNOWN_CONTAINER_ID";
    }
}
