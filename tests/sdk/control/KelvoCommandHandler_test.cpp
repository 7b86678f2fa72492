/*
 * Tests the Kelvo command handler against a fake sensor that records each write and can feed an
 * XML answer back into OnResponse from inside that write. A request must therefore register its
 * pending entry before writing, or the answer would find no match. The cases cover the exact bytes
 * each request writes, the refusal of carriage returns, the mapping of return codes, the dropping
 * of invalid answers, and the conversion of read values. They also cover socket errors, time-outs,
 * matching an answer to the oldest pending entry, and which XML elements are read.
 */
#include "sdk/control/KelvoCommandHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ControlTestSupport.h"

namespace {

// Writes into a list; answers (if any) arrive from inside the write, the
// earliest moment an answer could arrive on the consumer thread.
struct FakeSensor {
    // The handler under test; its writer callback is bound to this object in the constructor, so a
    // FakeSensor must not be copied or moved.
    KelvoCommandHandler handler;
    // Every payload passed to the writer, in order, kept with its exact length so embedded bytes
    // such as 0x01 or '\r' survive.
    std::vector<std::string> written;
    std::string answer;  // handed in during the write when answering
    // Forces an answer even when answer is empty, so the empty payload case in the invalid-answer
    // test still reaches OnResponse.
    bool answering = false;
    // Returned by the writer; a non-zero value such as -2 stands for a failed write, which the
    // handler reports as -201.
    int writeResult = 0;

    FakeSensor()
    {
        handler.SetWriter([this](const uint8_t* p, uint32_t n) {
            written.emplace_back(reinterpret_cast<const char*>(p), n);
            // Answering here, before the write returns, reproduces the earliest possible arrival
            // of a response.
            if (answering || !answer.empty())
                Answer(answer);
            return writeResult;
        });
    }
    // Feeds raw bytes to OnResponse and returns its result; the late-answer test expects true even
    // when no entry is waiting.
    bool Answer(const std::string& xml)
    {
        return handler.OnResponse(reinterpret_cast<const uint8_t*>(xml.data()), static_cast<uint32_t>(xml.size()));
    }
};

// Builds top-level elements with no root: Xml("Cmd", "0") gives
// "<command>Cmd</command><return>0</return>", with any extra elements appended after.
std::string Xml(const std::string& command, const std::string& ret, const std::string& rest = "")
{
    return "<command>" + command + "</command><return>" + ret + "</return>" + rest;
}

TEST(KelvoCommandHandler, RequestsWriteTheirTextAndExpectTheirAnswerCommand)
{
    // SetValue sends "Set" plus the name, then "=" and the value unless the value is empty, then
    // '\r'. ExecuteCommand appends '\r' and expects the text before '='. SendCommand writes its
    // text unchanged and expects the given command. GetValue sends "Get" plus the name.
    const struct {
        std::function<SettingResult(KelvoCommandHandler&)> request;
        std::string bytes;
        std::string answerCommand;
        std::string message;
    } cases[] = {
        {[](KelvoCommandHandler& h) { return h.SetValue("ExposureTime", SettingValue(1.5f)); },
         "SetExposureTime=1.5\r", "SetExposureTime", "Write SetExposureTime=1.5\r to sensor "},
        {[](KelvoCommandHandler& h) { return h.SetValue("Gain", SettingValue(int32_t{7})); }, "SetGain=7\r",
         "SetGain", "Write SetGain=7\r to sensor "},
        {[](KelvoCommandHandler& h) { return h.SetValue("AcquisitionStart", SettingValue()); },
         "SetAcquisitionStart\r", "SetAcquisitionStart", "Write SetAcquisitionStart\r to sensor "},
        {[](KelvoCommandHandler& h) { return h.ExecuteCommand("Name=3", 1000); }, "Name=3\r", "Name",
         "Write Name=3\r to sensor "},
        {[](KelvoCommandHandler& h) { return h.ExecuteCommand("ResetOutputQueue", 1000); }, "ResetOutputQueue\r",
         "ResetOutputQueue", "Write ResetOutputQueue\r to sensor "},
        {[](KelvoCommandHandler& h) { return h.SendCommand("raw\x01", "echo", 1000); }, "raw\x01", "echo",
         "Write raw\x01 to sensor "},
        {[](KelvoCommandHandler& h) {
             SettingValue v;
             return h.GetValue("Width", v, ValueType::Current);
         },
         "GetWidth\r", "GetWidth", "Read GetWidth from sensor "},
    };
    for (const auto& c : cases) {
        FakeSensor sensor;
        // Presetting the answer makes the write itself complete the request, so no wait is
        // involved.
        sensor.answer = Xml(c.answerCommand, "0");
        const SettingResult r = c.request(sensor.handler);
        EXPECT_EQ(r.code, 0) << c.bytes;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(sensor.written, std::vector<std::string>{c.bytes});
        // A completed request must leave no pending entry behind.
        EXPECT_EQ(sensor.handler.GetPendingCount(), 0u);
    }
}

TEST(KelvoCommandHandler, TextsHoldingACarriageReturnAreRefusedUnsent)
{
    // A string value from a user set or a register would otherwise end the
    // command early and send the rest as a second command.
    const std::function<SettingResult(KelvoCommandHandler&)> requests[] = {
        [](KelvoCommandHandler& h) { return h.SetValue("DeviceUserID", SettingValue(std::string("a\rdevicereset"))); },
        [](KelvoCommandHandler& h) { return h.SetValue("Gain\rdevicereset", SettingValue(int32_t{1})); },
        [](KelvoCommandHandler& h) { return h.ExecuteCommand("ResetOutputQueue\rdevicereset", 1000); },
        [](KelvoCommandHandler& h) {
            SettingValue v;
            return h.ReadCommand("GetWidth\rdevicereset", v, ValueType::Current);
        },
    };
    for (const auto& request : requests) {
        FakeSensor sensor;
        // With answering on, any write would be answered and recorded, so an empty written list
        // shows the text was refused before sending.
        sensor.answering = true;
        const SettingResult r = request(sensor.handler);
        EXPECT_EQ(r.code, -103);
        EXPECT_TRUE(sensor.written.empty());
        EXPECT_EQ(sensor.handler.GetPendingCount(), 0u);
    }
}

TEST(KelvoCommandHandler, ReturnCodesAreMappedByTheTable)
{
    // Codes listed in the table are translated, for example "-1" to -109 and "-22" to -103. Other
    // numbers pass through unchanged, such as "-5" and "1". A leading blank, a plus sign or
    // trailing letters after the digits are still accepted, so " 12abc" gives 12.
    const std::pair<std::string, int32_t> cases[] = {
        {"0", 0},      {"-1", -109}, {"-2", -105}, {"-4", -303}, {"-16", -108}, {"-22", -103},
        {"-34", -102}, {"-5", -5},   {"1", 1},     {" 12abc", 12}, {"+3", 3},
    };
    for (const auto& [text, code] : cases) {
        FakeSensor sensor;
        sensor.answer = Xml("Cmd", text);
        EXPECT_EQ(sensor.handler.ExecuteCommand("Cmd", 1000).code, code) << text;
    }
}

TEST(KelvoCommandHandler, InvalidAnswersAreDroppedAndTheRequestTimesOut)
{
    // None of these counts as an answer: no return element, a return that is not a number or does
    // not fit 32 bits, elements that are not at top level, or text cut short by a NUL.
    const std::string cases[] = {
        "not xml <",
        "<command>Cmd</command>",                                      // no return
        Xml("Cmd", "abc"),                                             // letters
        Xml("Cmd", ""),                                                // empty return
        "<command>Cmd</command><return/>",                             // no text
        Xml("Cmd", "99999999999"),                                     // beyond 32 bits
        "<answer>" + Xml("Cmd", "0") + "</answer>",                    // root-wrapped
        "",                                                            // empty payload
        std::string("<command>Cmd</command>") + '\0' + "<return>0</return>",  // a NUL ends the text
    };
    LogCapture log;
    for (const auto& payload : cases) {
        FakeSensor sensor;
        sensor.answer = payload;
        sensor.answering = true;
        // Nothing counts as an answer; the zero time-out ends the wait at once.
        EXPECT_EQ(sensor.handler.ExecuteCommand("Cmd", 0).code, -3);
        EXPECT_EQ(sensor.handler.GetPendingCount(), 0u);
    }
    // Exactly one log line is expected per dropped payload, nine in all.
    EXPECT_EQ(log.Count("Invalid Response Received"), std::size(cases));
}

TEST(KelvoCommandHandler, ReadConvertsTheChosenValueByItsText)
{
    // Each element is converted by its text: "42" becomes int32, "0.5" becomes float, and "high"
    // stays a string.
    const std::string values = "<current>42</current><min>0.5</min><max>high</max>";
    const struct {
        ValueType type;
        SettingValue expected;
    } cases[] = {
        {ValueType::Current, SettingValue(int32_t{42})},
        {ValueType::Minimum, SettingValue(0.5f)},
        {ValueType::Maximum, SettingValue(std::string("high"))},
        {static_cast<ValueType>(7), SettingValue(std::string("untouched"))},
    };
    for (const auto& c : cases) {
        FakeSensor sensor;
        sensor.answer = Xml("GetGain", "-22", values);
        SettingValue v = std::string("untouched");
        const SettingResult r = sensor.handler.GetValue("Gain", v, c.type);
        // A failing code still delivers the value.
        EXPECT_EQ(r.code, -103);
        EXPECT_EQ(v, c.expected);
    }
    FakeSensor sensor;
    sensor.answer = Xml("GetGain", "0");
    SettingValue v = int32_t{5};
    EXPECT_EQ(sensor.handler.GetValue("Gain", v, ValueType::Current).code, 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(v));  // no current element: no value
}

TEST(KelvoCommandHandler, FailedWritesAnswerSocketErrorsWithoutWaiting)
{
    LogCapture log;
    FakeSensor sensor;
    // The writer fails, so both requests return -201 without waiting and remove their entries.
    sensor.writeResult = -2;
    const SettingResult w = sensor.handler.SetValue("Gain", SettingValue(int32_t{1}));
    EXPECT_EQ(w.code, -201);
    // A write request's message quotes the whole sent text including '\r'; a read request's
    // message quotes only the command.
    EXPECT_EQ(w.message, "Write SetGain=1\r socket error");
    SettingValue v;
    const SettingResult r = sensor.handler.ReadCommand("GetGain", v, ValueType::Current);
    EXPECT_EQ(r.code, -201);
    EXPECT_EQ(r.message, "Read GetGain socket error");
    EXPECT_EQ(sensor.handler.GetPendingCount(), 0u);
    EXPECT_TRUE(log.Contains("WriteCommand SetGain=1\r Socket Error"));
    EXPECT_TRUE(log.Contains("ReadCommand GetGain Socket Error"));

    // A handler with no writer set reports the same socket error.
    KelvoCommandHandler noWriter;
    EXPECT_EQ(noWriter.ExecuteCommand("X", 1000).code, -201);
}

TEST(KelvoCommandHandler, TimeOutsAnswerTheirMessages)
{
    LogCapture log;
    FakeSensor sensor;
    // A zero time-out with no answer gives -3 at once, and the entry is removed.
    const SettingResult w = sensor.handler.ExecuteCommand("Slow=1", 0);
    EXPECT_EQ(w.code, -3);
    EXPECT_EQ(w.message, "Write Slow=1\r timed out");
    EXPECT_TRUE(log.Contains("WriteCommand Slow=1\r Response Timeout"));
    EXPECT_EQ(sensor.handler.GetPendingCount(), 0u);
    // The late answer finds nobody.
    EXPECT_TRUE(sensor.Answer(Xml("Slow", "0")));
    EXPECT_TRUE(log.Contains("No associated pending command found, response discarded"));
}

TEST(KelvoCommandHandler, AnswersCompleteTheOldestMatchingRequest)
{
    FakeSensor sensor;
    KelvoCommandHandler& h = sensor.handler;
    // Entries are added directly, so the order of AddPending decides which one is oldest.
    auto first = std::make_shared<PendingCommandResponse>();
    first->expectedCommand = "Same";
    auto second = std::make_shared<PendingCommandResponse>();
    second->expectedCommand = "Same";
    auto empty = std::make_shared<PendingCommandResponse>();
    auto padded = std::make_shared<PendingCommandResponse>();
    padded->expectedCommand = "Pad";
    for (auto& e : {first, second, empty, padded})
        h.AddPending(e);
    auto f1 = first->promise.get_future();
    auto f2 = second->promise.get_future();
    auto f3 = empty->promise.get_future();
    auto f4 = padded->promise.get_future();

    EXPECT_TRUE(sensor.Answer(Xml("Same", "1")));
    EXPECT_TRUE(sensor.Answer(Xml("Same", "2")));
    EXPECT_EQ(f1.get().code, 1);
    EXPECT_EQ(f2.get().code, 2);
    // Blanks around the command text prevent a match; no command matches
    // only the empty expected text.
    EXPECT_TRUE(sensor.Answer(Xml(" Pad ", "3")));
    // An answer with no command element matches the entry whose expected text is empty.
    EXPECT_TRUE(sensor.Answer("<return>4</return>"));
    EXPECT_EQ(f3.get().code, 4);
    // "Pad" was never answered, because " Pad " did not match it, so its future is still unset.
    EXPECT_EQ(f4.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(h.GetPendingCount(), 1u);
    // The still-waiting entry must be removed by hand to leave the handler empty.
    h.RemovePending(padded);
    EXPECT_EQ(h.GetPendingCount(), 0u);

    // An answer to "=x" (empty expected text) is taken by the element-less answer.
    sensor.answer = "<return>0</return>";
    // For "=x" the expected command is the empty text before '=', so an answer with no command
    // element completes it.
    EXPECT_EQ(h.ExecuteCommand("=x", 1000).code, 0);
}

TEST(KelvoCommandHandler, AnswerElementsAreReadAtTopLevelWithEntitiesAndBlanks)
{
    CommandResponse r;
    FakeSensor sensor;
    auto entry = std::make_shared<PendingCommandResponse>();
    // The answer spells this as "A&amp;B", so the entity must be decoded for the match to succeed.
    entry->expectedCommand = "A&B";
    sensor.handler.AddPending(entry);
    auto future = entry->promise.get_future();
    EXPECT_TRUE(sensor.Answer("<command>A&amp;B</command><return>0</return><return>5</return>"
                              "<current> two words </current><min><!-- c -->1</min><x><max>9</max></x>"));
    r = future.get();
    // Later duplicates of an element are ignored; blanks inside current are kept as they are.
    EXPECT_EQ(r.code, 0);  // the first return counts
    EXPECT_EQ(r.current, " two words ");
    EXPECT_EQ(r.min, "");  // content does not begin with text
    EXPECT_EQ(r.max, "");  // not at top level
}

}  // namespace
