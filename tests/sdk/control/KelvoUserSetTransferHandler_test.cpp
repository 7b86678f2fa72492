/*
 * Tests the user set transfer handler on one thread: the byte layout of a wrapped payload, the
 * save command text and its size limit, and how loads take, time out on or fail for data. The
 * Writer fixture stands in for the command channel. It records each command text and the reply
 * name it expects, and it can hand data to the handler before returning its answer, so that data
 * arrives ahead of the reply.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/control/KelvoUserSetTransferHandler.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    // Reads four bytes little-endian starting at position at; the top byte is cast to uint32_t
    // first so the shift by 24 is done in unsigned arithmetic.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Records what is sent; answers with code, optionally handing data to the
// handler before the answer returns (data overtaking the answer).
struct Writer {
    KelvoUserSetTransferHandler handler;
    std::vector<std::string> sent;
    std::vector<std::string> expected;
    int32_t code = 0;
    std::string dataFirst;
    bool sendDataFirst = false;

    Writer()
    {
        handler.SetCommandWriter([this](const std::string& text, const std::string& exp, uint32_t) {
            sent.push_back(text);
            expected.push_back(exp);
            if (sendDataFirst)
                handler.OnUserSetData(reinterpret_cast<const uint8_t*>(dataFirst.data()),
                                      static_cast<int>(dataFirst.size()));
            // A nonzero code carries the message "answer <code>", which the failing-load test
            // compares against.
            return SettingResult{code, code ? "answer " + std::to_string(code) : ""};
        });
    }
};

TEST(UserSetTransfer, FrameOfAbcIsByteExact)
{
    const auto frame = WrapUserSetPayload(0x0410FFFF, 0x043A1101, "abc");
    ASSERT_TRUE(frame);
    const std::vector<uint8_t> expected = {0xff, 0xff, 0x10, 0x04, 0x17, 0x00, 0x00, 0x00, 0x01, 0x11, 0x3a, 0x04,
                                           0x0b, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x60, 0x17, 0x79, 0xf0};
    EXPECT_EQ(*frame, expected);
}

TEST(UserSetTransfer, SaveSizesAtTheSlotLimit)
{
    struct Case {
        size_t payload;
        int32_t code;
        // The frame is always the payload plus 20 bytes: 0 gives 20, 3 gives 23 and 65535 gives
        // 65555. A 65536-byte payload is one past the limit and fails with -405 before anything is
        // sent.
        size_t frame;  // 0: nothing sent
    } table[] = {{0, 0, 20}, {3, 0, 23}, {65535, 0, 65555}, {65536, -405, 0}};
    for (const Case& c : table) {
        Writer w;
        const std::string payload(c.payload, 'p');
        const SettingResult r = w.handler.WriteUserSetFile(7, payload, 500);
        EXPECT_EQ(r.code, c.code) << c.payload;
        if (c.frame == 0) {
            EXPECT_EQ(r.message, "Failed to wrap user set payload into container.");
            EXPECT_TRUE(w.sent.empty());
            continue;
        }
        ASSERT_EQ(w.sent.size(), 1u);
        // The command is the slot index, '=', the frame length in decimal and CRLF, followed by
        // the frame's raw bytes, so the whole text is the prefix plus the frame size.
        const std::string prefix = "UserSetFileSave_7=" + std::to_string(c.frame) + "\r\n";
        ASSERT_EQ(w.sent[0].size(), prefix.size() + c.frame) << c.payload;
        EXPECT_EQ(w.sent[0].substr(0, prefix.size()), prefix);
        EXPECT_EQ(w.expected[0], "UserSetFileSave");
        const auto frame = Bytes(w.sent[0].substr(prefix.size()));
        // Offset 4 holds the frame length and offset 12 the payload length plus 8; the payload
        // runs from byte 16 to four bytes before the end.
        EXPECT_EQ(U32(frame, 4), c.frame);
        EXPECT_EQ(U32(frame, 12), c.payload + 8);
        EXPECT_EQ(std::string(frame.begin() + 16, frame.end() - 4), payload);
    }
    Writer w;
    // A negative slot index is written as is; with payload "x" the frame is 21 bytes, so the
    // prefix starts "UserSetFileSave_-1=2".
    EXPECT_EQ(w.handler.WriteUserSetFile(-1, "x", 1).code, 0);
    EXPECT_EQ(w.sent[0].substr(0, 20), "UserSetFileSave_-1=2");
}

TEST(UserSetTransfer, LoadTakesDataThatCameWithTheAnswerEvenAtTimeOutZero)
{
    Writer w;
    w.sendDataFirst = true;
    w.dataFirst = std::string("{\"a\":1}\0z", 9);
    std::string payload;
    // Data handed over inside the writer call is already stored when the answer returns, so even a
    // zero time-out succeeds. The load command ends in CR only, unlike the save command's CRLF.
    ASSERT_TRUE(w.handler.ReadUserSetFile(4, payload, 0).Ok());
    EXPECT_EQ(w.sent, std::vector<std::string>{"UserSetFileLoad=4\r"});
    EXPECT_EQ(w.expected, std::vector<std::string>{"UserSetFileLoad"});
    EXPECT_EQ(payload, w.dataFirst);
    EXPECT_EQ(w.handler.GetPendingCount(), 0u);
}

TEST(UserSetTransfer, FailedOrTimedOutLoadsLeaveNoReaderBehind)
{
    Writer w;
    std::string payload = "kept";
    SettingResult r = w.handler.ReadUserSetFile(1, payload, 0);
    EXPECT_EQ(r.code, -3);
    EXPECT_EQ(r.message, "Read user set file timed out.");
    EXPECT_EQ(w.handler.GetPendingCount(), 0u);

    w.code = -202;
    r = w.handler.ReadUserSetFile(1, payload, 1000);
    EXPECT_EQ(r.code, -202);
    EXPECT_EQ(r.message, "answer -202");
    EXPECT_EQ(payload, "kept");
    EXPECT_EQ(w.handler.GetPendingCount(), 0u);
    const uint8_t late[] = {'x'};
    // After the failed load no reader is waiting, so late data is refused.
    EXPECT_FALSE(w.handler.OnUserSetData(late, 1));
}

TEST(UserSetTransfer, WithoutWriterNothingIsTried)
{
    KelvoUserSetTransferHandler h;
    std::string p;
    EXPECT_EQ(h.WriteUserSetFile(0, "x", 1).message, "User set write command callback is not registered.");
    EXPECT_EQ(h.ReadUserSetFile(0, p, 1).message, "User set read command callback is not registered.");
    EXPECT_EQ(h.GetPendingCount(), 0u);
}

}  // namespace
