#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "sdk/control/DataListener.h"

// The listener of the control connection: takes the containers of the
// maker's own container stream and dispatches each by its id, to a handler
// registered for the id or to one of the fixed handler slots below. The owner
// fills slots and registrations before it adds the listener to an engine;
// dispatch then runs on that engine's consumer thread only, so nothing here
// is locked.
class DataListenerTarn_Ravo : public DataListener {
public:
    static constexpr uint32_t kBaseContainerId = 0x0410FFFF;
    static constexpr uint32_t kAcquisitionStackHeaderId = 0x041A05FF;
    static constexpr uint32_t kFractionalDataId = 0x041A0301;
    static constexpr uint32_t kPointCloudDataId = 0x041A0401;
    static constexpr uint32_t kPointCloudDataId2 = 0x041A0402;
    static constexpr uint32_t kRawPictureId = 0x041A0601;
    static constexpr uint32_t kHdrPicture1Id = 0x041A0611;
    static constexpr uint32_t kHdrPicture2Id = 0x041A0621;
    static constexpr uint32_t kStatusId = 0x041A0701;
    static constexpr uint32_t kGeneralRegisterId = 0x041A0801;
    static constexpr uint32_t kFpgaStatisticId = 0x041A0901;
    static constexpr uint32_t kFpgaRegisterId = 0x041A0A01;
    static constexpr uint32_t kControlRegisterId = 0x041A0B01;
    static constexpr uint32_t kCmosRegisterId = 0x041A0C01;
    static constexpr uint32_t kCurrentStateId = 0x041A0D01;
    static constexpr uint32_t kCrcDataId = 0x040A0D01;
    static constexpr uint32_t kXmlDataId = 0x042A0201;
    static constexpr uint32_t kCommandAnswerId = 0x042A1001;
    static constexpr uint32_t kDebugId = 0x032A01FF;
    static constexpr uint32_t kUserSetDataId = 0x043A1101;
    static constexpr uint32_t kDatabaseDataId = 0x04FA0101;

    using PayloadHandler = std::function<void(const uint8_t* payload, uint32_t length)>;
    using Notification = std::function<void()>;
    using PointerHandler = std::function<void(const uint8_t* pointer)>;
    using ContainerHandler = std::function<void(const uint8_t* container, int length)>;

    DataListenerTarn_Ravo();
    ~DataListenerTarn_Ravo() override;

    // Uses the container's own length word, capped at length: a container
    // whose word claims more than was delivered is read only as far as it
    // was delivered.
    void OnRawData(const uint8_t* data, uint32_t length) override;

    // Replaces an earlier handler of the id and accepts the id (again).
    void RegisterHandler(uint32_t containerId, PayloadHandler handler);
    // True when a non-empty registered handler was called.
    bool DispatchMapped(uint32_t containerId, const uint8_t* payload, uint32_t length);

    void SetDebugMode(int mode) { debugMode_ = mode; }
    int GetDebugMode() const { return debugMode_; }
    static std::string GetContainerIdName(uint32_t containerId);

    // Walks of containers lying back to back: one step at *offset of the
    // length bytes at buffer; false when no further container fits.
    bool WalkNested(const uint8_t* buffer, int& offset, int length);
    void WalkBaseContainer(const uint8_t* container);
    void WalkContainer(const uint8_t* container, uint32_t length);

    // Handler slots.
    PayloadHandler rawPicture;
    PayloadHandler fractionalData;
    PayloadHandler pointCloudData;
    PayloadHandler hdrPicture1;
    PayloadHandler hdrPicture2;
    Notification fractionalNotification;
    Notification acquisitionStackHeader;
    PayloadHandler xmlData;
    PayloadHandler currentState;
    PayloadHandler commandAnswer;
    PayloadHandler cmosRegister;
    PayloadHandler status;
    PayloadHandler fpgaStatistic;
    PayloadHandler controlRegisterFirst;
    // The whole base container (header included) that carries database data.
    ContainerHandler databaseData;
    PayloadHandler controlRegisterSecond;
    PayloadHandler generalRegister;
    PointerHandler debugMode1;
    // The container's byte at offset 16.
    PointerHandler debugMode2;
    Notification pointCloudNotificationFirst;
    ContainerHandler debugMode3;
    Notification pointCloudNotificationSecond;

private:
    void DispatchFixed(uint32_t id, const uint8_t* container, uint32_t length);
    void WalkPayload(const uint8_t* payload, int length);

    int debugMode_ = 2;
    std::unordered_map<uint32_t, PayloadHandler> mapped_;
};
