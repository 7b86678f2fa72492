/*
 * These tests exercise DataListenerTarn_Ravo's dispatch of byte containers. Box writes each
 * container as a little-endian id word and a little-endian length word that counts the 8-byte
 * header, followed by the payload, and Cat joins containers to form nested payloads. Recorder
 * fills every slot of a listener with a lambda that logs either "slot:payload" or the bare slot
 * name. Deliver reads the id back from the first four bytes and passes the whole container to
 * DispatchRawData. Each test then compares the logged calls, in order, against what the id table,
 * registered handlers, debug mode, length checks and nested walks should produce.
 */
#include "sdk/control/DataListenerTarn_Ravo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using L = DataListenerTarn_Ravo;

// Writes the lowest byte first, so 0x0410FFFF comes out as FF FF 10 04.
void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length word includes the 8 header bytes, so Box(id, {'a','b'}) is 10 bytes long and its
// length word says 10.
Bytes Box(uint32_t id, const Bytes& payload)
{
    Bytes out;
    PutU32(out, id);
    PutU32(out, static_cast<uint32_t>(8 + payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Joins the parts in the order given, which lets one base container carry several nested
// containers back to back.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Installs every slot; each call is recorded as "<slot>:<payload text>".
struct Recorder {
    // Holds one entry per slot call in call order, so a test can check both which slots ran and
    // their sequence.
    std::vector<std::string> calls;

    void Install(L& l)
    {
        // The inner lambda logs only the bytes and length it is handed, so "raw:ab" shows that the
        // slot received the payload without the 8-byte header.
        auto payload = [this](const char* name) {
            return [this, name](const uint8_t* p, uint32_t n) {
                calls.push_back(std::string(name) + ":" + std::string(reinterpret_cast<const char*>(p), n));
            };
        };
        // Builds lambdas for slots that take no arguments and are only noted by name.
        auto note = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        l.rawPicture = payload("raw");
        l.fractionalData = payload("fractional");
        l.pointCloudData = payload("cloud");
        l.hdrPicture1 = payload("hdr1");
        l.hdrPicture2 = payload("hdr2");
        l.fractionalNotification = note("fractionalNote");
        l.acquisitionStackHeader = note("stackHeader");
        l.xmlData = payload("xml");
        l.currentState = payload("state");
        l.commandAnswer = payload("answer");
        l.cmosRegister = payload("cmos");
        l.status = payload("status");
        l.fpgaStatistic = payload("fpga");
        l.controlRegisterFirst = payload("control1");
        l.controlRegisterSecond = payload("control2");
        l.generalRegister = payload("general");
        l.pointCloudNotificationFirst = note("cloudNote1");
        l.pointCloudNotificationSecond = note("cloudNote2");
        // The database slot logs only its length, because the tests compare sizes (whole
        // containers) rather than contents.
        l.databaseData = [this](const uint8_t*, int n) { calls.push_back("database:" + std::to_string(n)); };
        l.debugMode1 = [this](const uint8_t*) { calls.push_back("debug1"); };
        l.debugMode2 = [this](const uint8_t* p) {
            // Reads exactly two bytes when given a pointer; a null pointer is logged as the four
            // characters "null" instead.
            calls.push_back("debug2:" + std::string(p ? reinterpret_cast<const char*>(p) : "null", p ? 2 : 4));
        };
        // Debug mode 3 is checked by the length it receives, not by its bytes.
        l.debugMode3 = [this](const uint8_t*, int n) { calls.push_back("debug3:" + std::to_string(n)); };
    }
};

void Deliver(L& l, const Bytes& c)
{
    // The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more does
    // not shift into the sign bit of an int.
    uint32_t id = c[0] | c[1] << 8 | c[2] << 16 | static_cast<uint32_t>(c[3]) << 24;
    l.DispatchRawData(id, c.data(), static_cast<uint32_t>(c.size()));
}

// Some ids fan out to several slots in a fixed order: fractional data notes first, point clouds
// note before and after the data, and the control register feeds both of its slots. Ids with an
// empty list must reach no slot.
TEST(DataListenerTarn_Ravo, DispatchesEachIdToItsSlotsInOrder)
{
    const Bytes ab{'a', 'b'};
    const struct {
        uint32_t id;
        std::vector<std::string> expected;
    } cases[] = {
        {L::kRawPictureId, {"raw:ab"}},
        {L::kFractionalDataId, {"fractionalNote", "fractional:ab"}},
        {L::kPointCloudDataId, {"cloudNote1", "cloud:ab", "cloudNote2"}},
        {L::kPointCloudDataId2, {"cloudNote1", "cloud:ab", "cloudNote2"}},
        {L::kHdrPicture1Id, {"hdr1:ab"}},
        {L::kHdrPicture2Id, {"hdr2:ab"}},
        {L::kAcquisitionStackHeaderId, {"stackHeader"}},
        {L::kXmlDataId, {"xml:ab"}},
        {L::kCurrentStateId, {"state:ab"}},
        {L::kCommandAnswerId, {"answer:ab"}},
        {L::kCmosRegisterId, {"cmos:ab"}},
        {L::kStatusId, {"status:ab"}},
        {L::kFpgaStatisticId, {"fpga:ab"}},
        {L::kControlRegisterId, {"control1:ab", "control2:ab"}},
        {L::kGeneralRegisterId, {"general:ab"}},
        {L::kCrcDataId, {}},            // accepted, no slot
        {L::kFpgaRegisterId, {}},       // not accepted
        {L::kUserSetDataId, {}},        // not accepted before registration
        {0x12345678, {}},
    };
    for (const auto& c : cases) {
        // A fresh listener for each case keeps debug mode and registrations from carrying over
        // from one id to the next.
        L listener;
        Recorder r;
        r.Install(listener);
        Deliver(listener, Box(c.id, ab));
        EXPECT_EQ(r.calls, c.expected) << std::hex << c.id;
    }
}

TEST(DataListenerTarn_Ravo, EmptySlotsAreSkippedAndLaterSlotsStillRun)
{
    L listener;
    Recorder r;
    r.Install(listener);
    // Clearing a slot in the middle of a chain must not stop the slots after it.
    listener.pointCloudNotificationFirst = nullptr;
    listener.controlRegisterFirst = nullptr;
    Deliver(listener, Box(L::kPointCloudDataId, {'x'}));
    Deliver(listener, Box(L::kControlRegisterId, {'y'}));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"cloud:x", "cloudNote2", "control2:y"}));
}

// The user-set id is ignored until a handler is registered for it. A second registration for the
// same id replaces the first, so only "user:u" appears. A handler registered for the
// command-answer id takes over from the fixed slot, which is why the Recorder sees nothing.
TEST(DataListenerTarn_Ravo, RegisteredHandlersWinOverFixedSlotsAndAreDispatchedOnce)
{
    L listener;
    Recorder r;
    r.Install(listener);
    std::vector<std::string> mapped;
    const Bytes answer = Box(L::kCommandAnswerId, {'a'});
    const Bytes userSet = Box(L::kUserSetDataId, {'u'});

    Deliver(listener, userSet);
    EXPECT_TRUE(mapped.empty());
    EXPECT_FALSE(listener.IsRegistered(L::kUserSetDataId));

    listener.RegisterHandler(L::kUserSetDataId, [&](const uint8_t* p, uint32_t n) {
        mapped.push_back("first:" + std::string(reinterpret_cast<const char*>(p), n));
    });
    listener.RegisterHandler(L::kUserSetDataId, [&](const uint8_t* p, uint32_t n) {
        mapped.push_back("user:" + std::string(reinterpret_cast<const char*>(p), n));
    });
    listener.RegisterHandler(L::kCommandAnswerId, [&](const uint8_t* p, uint32_t n) {
        mapped.push_back("mapped:" + std::string(reinterpret_cast<const char*>(p), n));
    });
    Deliver(listener, userSet);
    Deliver(listener, answer);
    EXPECT_EQ(mapped, (std::vector<std::string>{"user:u", "mapped:a"}));
    EXPECT_TRUE(r.calls.empty());

    // An empty registered function gives the fixed slot back.
    listener.RegisterHandler(L::kCommandAnswerId, nullptr);
    // After the registered handler is cleared, the same container reaches the Recorder's answer
    // slot again.
    Deliver(listener, answer);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"answer:a"}));
}

// The database slot gets the length of the whole base container: outer header 8, nested header 8
// and 3 payload bytes make 19.
TEST(DataListenerTarn_Ravo, BaseContainerReachesTheDatabaseSlotOnlyWithDatabaseDataFirst)
{
    L listener;
    Recorder r;
    r.Install(listener);
    const Bytes database = Box(L::kBaseContainerId, Box(L::kDatabaseDataId, {1, 2, 3}));
    Deliver(listener, database);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"database:" + std::to_string(database.size())}));

    r.calls.clear();
    // Nothing behind the nested header: 16 bytes are not database data.
    Deliver(listener, Box(L::kBaseContainerId, Box(L::kDatabaseDataId, {})));
    // Another first nested id: nothing of its own.
    Deliver(listener, Box(L::kBaseContainerId, Cat({Box(L::kXmlDataId, {'x'}), Box(L::kDatabaseDataId, {1})})));
    // Neither the empty nested payload nor a base container whose first nested id is XML data
    // produces any call. Not even the XML slot runs here.
    EXPECT_TRUE(r.calls.empty());
}

// The listener starts in mode 2, and every debug delivery sets the mode to -1, which still routes
// to debug2. Mode 3 gives debug3 the full 18-byte container, mode 1 calls debug1, and a
// header-only container reaches debug2 with a null pointer.
TEST(DataListenerTarn_Ravo, DebugContainersFollowTheDebugMode)
{
    L listener;
    Recorder r;
    r.Install(listener);
    // Eight filler bytes after the 8-byte header put "DB" at offsets 16 and 17, which are the two
    // bytes debug2 reads.
    Bytes body(8, 'h');
    body.push_back('D');
    body.push_back('B');
    const Bytes debug = Box(L::kDebugId, body);  // bytes 16, 17: "DB"

    EXPECT_EQ(listener.GetDebugMode(), 2);
    Deliver(listener, debug);
    EXPECT_EQ(listener.GetDebugMode(), -1);
    Deliver(listener, debug);
    EXPECT_EQ(listener.GetDebugMode(), -1);
    listener.SetDebugMode(3);
    Deliver(listener, debug);
    EXPECT_EQ(listener.GetDebugMode(), -1);
    listener.SetDebugMode(1);
    Deliver(listener, debug);
    EXPECT_EQ(listener.GetDebugMode(), -1);
    Deliver(listener, Box(L::kDebugId, {}));  // too short to carry a body
    EXPECT_EQ(r.calls, (std::vector<std::string>{"debug2:DB", "debug2:DB", "debug3:" + std::to_string(debug.size()),
                                                  "debug1", "debug2:null"}));
}

// The smaller of the length word and the delivered count is used. A word of 255 with 10 bytes
// delivered gives "ok", and a word of 9 with 11 delivered gives just "a". A word of 7, or a
// delivered count of 6, is below the 8-byte header, so nothing is dispatched.
TEST(DataListenerTarn_Ravo, LengthWordIsCappedAtTheDeliveredBytes)
{
    L listener;
    Recorder r;
    r.Install(listener);
    Bytes lying = Box(L::kCommandAnswerId, {'o', 'k'});
    // Byte 4 is the low byte of the length word and its other three bytes are zero, so the word
    // now reads 255.
    lying[4] = 0xFF;  // claims 255 bytes, 10 delivered
    listener.DispatchRawData(L::kCommandAnswerId, lying.data(), static_cast<uint32_t>(lying.size()));
    Bytes tiny = Box(L::kCommandAnswerId, {'n', 'o'});
    tiny[4] = 7;  // below a header
    listener.DispatchRawData(L::kCommandAnswerId, tiny.data(), static_cast<uint32_t>(tiny.size()));
    // Delivered length shorter than a header.
    listener.DispatchRawData(L::kCommandAnswerId, tiny.data(), 6);
    // A shorter word than delivered wins too.
    Bytes shorter = Box(L::kCommandAnswerId, {'a', 'b', 'c'});
    shorter[4] = 9;
    listener.DispatchRawData(L::kCommandAnswerId, shorter.data(), static_cast<uint32_t>(shorter.size()));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"answer:ok", "answer:a"}));
}

TEST(DataListenerTarn_Ravo, WalksStopAtAPointCloudOrAContainerThatDoesNotFit)
{
    L listener;
    Recorder r;
    r.Install(listener);
    // The nested base container is walked recursively, giving "answer:i". The walk stops after the
    // point cloud, so the trailing "z" answer never arrives.
    const Bytes base = Box(L::kBaseContainerId,
                           Cat({Box(L::kXmlDataId, {'x'}), Box(L::kBaseContainerId, Box(L::kCommandAnswerId, {'i'})),
                                Box(L::kPointCloudDataId, {'p'}), Box(L::kCommandAnswerId, {'z'})}));
    listener.WalkBaseContainer(base.data());
    EXPECT_EQ(r.calls, (std::vector<std::string>{"xml:x", "answer:i", "cloudNote1", "cloud:p"}));

    r.calls.clear();
    Bytes cut = Box(L::kBaseContainerId, Cat({Box(L::kGeneralRegisterId, {'g'}), Box(L::kRawPictureId, {'r', 'r'})}));
    // Offset 21 is 8 for the base header plus 9 for the general-register box, which puts the raw
    // picture's header at 17 and its length word at 21. A length of 0x40 = 64 is more than the
    // 27-byte base holds, so only the general register is dispatched.
    cut[4 + 8 + 9] = 0x40;  // the raw picture claims more than its base holds
    listener.WalkContainer(cut.data(), static_cast<uint32_t>(cut.size()));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"general:g"}));

    r.calls.clear();
    // Walking the stack header as a container notes the header and then dispatches the HDR picture
    // inside it. WalkBaseContainer on the same bytes adds nothing, because the outer id is not the
    // base id.
    const Bytes stack = Box(L::kAcquisitionStackHeaderId, Box(L::kHdrPicture1Id, {'h'}));
    listener.WalkContainer(stack.data(), static_cast<uint32_t>(stack.size()));
    listener.WalkBaseContainer(stack.data());  // not a base container
    EXPECT_EQ(r.calls, (std::vector<std::string>{"stackHeader", "hdr1:h"}));

    // WalkNested moves the offset past one container and returns true; once the offset reaches the
    // end it returns false.
    int offset = 0;
    const Bytes one = Box(L::kStatusId, {'s'});
    EXPECT_TRUE(listener.WalkNested(one.data(), offset, static_cast<int>(one.size())));
    EXPECT_EQ(offset, static_cast<int>(one.size()));
    EXPECT_FALSE(listener.WalkNested(one.data(), offset, static_cast<int>(one.size())));
}

// Ids close to known ones, such as 0x041A0402 next to the point cloud id 0x041A0401, are still
// unknown, so the name lookup matches whole ids.
TEST(DataListenerTarn_Ravo, ContainerIdNames)
{
    EXPECT_EQ(L::GetContainerIdName(0x0410FFFF), "Tarn_Ravo_BASE_CONTAINER_ID");
    EXPECT_EQ(L::GetContainerIdName(0x041A05FF), "ACQUSITION_STACK_HEADER");
    EXPECT_EQ(L::GetContainerIdName(0x041A0401), "POINT_CLOUD_DATA_CONTAINER_ID");
    EXPECT_EQ(L::GetContainerIdName(0x041A0A01), "Tarn_Ravo_FPGA_REGISTER_CONTAINER_ID");
    EXPECT_EQ(L::GetContainerIdName(0x042A0201), "Tarn_Ravo_XML_DATA_ID");
    EXPECT_EQ(L::GetContainerIdName(0x032A01FF), "Tarn_Ravo_DEBUG_CONTAINER_ID");
    EXPECT_EQ(L::GetContainerIdName(0x040A0D01), "CRC_DATA_CONTAINER_ID");
    for (uint32_t id : {0x041A0402u, 0x042A1001u, 0x043A1101u, 0x04FA0101u, 0u})
        EXPECT_EQ(L::GetContainerIdName(id), "UNKNOWN_CONTAINER_ID") << std::hex << id;
}

}  // namespace
