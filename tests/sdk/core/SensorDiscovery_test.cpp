/*
 * Tests the discovery side of the SDK. ParseDiscoveryAnswer turns one JSON answer into a
 * SensorInfo record with an Accepted, Skipped or Malformed verdict. AnswerListQuery joins one
 * field of several records into a list separated by carriage returns. ConfigurationOutcome maps
 * answers to a network-configuration request onto an SDK status code. Other tests cover the
 * argument checks of the public discovery and network-configuration calls. Helpers wrap detail
 * objects in the results envelope and nest empty arrays to exact depths to probe the JSON depth
 * limit, and the table-driven cases run as gtest parameterised suites named after each case.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "sdk/core/SensorDiscovery.h"
#include "sdk/foundation/JsonNesting.h"
#include "tests/sdk/core/support/DiscoveryTestSupport.h"

namespace {

std::string Answer(const std::string& details)
{
    // Places the details two levels below the root, under "results" then "deviceDetails".
    return R"({"id":"1","results":{"deviceDetails":)" + details + "}}";
}

// Sets every field the parser fills; other tests derive their answers from it.
const std::string kFull =
    R"({"serialNumber":"70001","articleNumber":"kqrt1001","mac":"02:00:00:00:00:01","deviceType":"Orvane",)"
    R"("firmwareVersion":"2.4.1","hardwareVersion":"B","userDefinedName":"cell 4","qurappConnectedTo":"None",)"
    R"("network":{"ip":"198.51.100.2","mask":"255.255.255.0","gateway":"198.51.100.254"},)"
    R"("authentication":true,"deviceStatus":{"state":"READY"}})";

// kFull with one more member whose arrays take the answer to depth levels
// (root, "results" and "deviceDetails" are three).
std::string NestedTo(size_t depth)
{
    // The depth reached is 3 plus the number of arrays, so NestedTo(5) adds "[[]]"; depth must be
    // at least 3. substr(1) drops kFull's opening brace, so "extra" becomes its first member.
    const size_t arrays = depth - 3;
    return Answer(R"({"extra":)" + std::string(arrays, '[') + std::string(arrays, ']') + "," + kFull.substr(1));
}

SensorInfo Record(const char* serial, const char* article, const char* ip)
{
    // Zero-filled, so each copied text is followed by zeros; strcpy needs texts shorter than their
    // fields.
    SensorInfo info{};
    info.size = sizeof info;
    std::strcpy(info.serialNumber, serial);
    std::strcpy(info.articleNumber, article);
    std::strcpy(info.ip, ip);
    return info;
}

} // namespace

TEST(DiscoveryAnswer, FullAnswerFillsEveryField)
{
    SensorInfo info;
    // 0x55 in every byte, so any field or padding byte the parser leaves unwritten shows as
    // nonzero.
    std::memset(&info, 0x55, sizeof info);
    std::string error;
    ASSERT_EQ(ParseDiscoveryAnswer(Answer(kFull), info, error), DiscoveryAnswer::Accepted) << error;
    // The parser writes size itself, since the 0x55 fill left it wrong on entry.
    EXPECT_EQ(info.size, 840);
    EXPECT_STREQ(info.serialNumber, "70001");
    EXPECT_STREQ(info.articleNumber, "kqrt1001");
    EXPECT_STREQ(info.mac, "02:00:00:00:00:01");
    EXPECT_STREQ(info.ip, "198.51.100.2");
    EXPECT_STREQ(info.mask, "255.255.255.0");
    EXPECT_STREQ(info.gateway, "198.51.100.254");
    EXPECT_STREQ(info.deviceType, "Orvane");
    EXPECT_STREQ(info.state, "READY");
    EXPECT_STREQ(info.firmwareVersion, "2.4.1");
    EXPECT_STREQ(info.hardwareVersion, "B");
    EXPECT_STREQ(info.userDefinedName, "cell 4");
    EXPECT_STREQ(info.qurappConnectedTo, "None");
    EXPECT_EQ(info.authentication, 1);
    const uint8_t zeros[3] = {};
    EXPECT_EQ(std::memcmp(info.padding, zeros, 3), 0);
    // Text fields are zero-filled behind their text.
    EXPECT_EQ(info.serialNumber[63], 0);
    EXPECT_EQ(info.userDefinedName[127], 0);
}

struct AnswerCase {
    const char* name;
    std::string text;
    DiscoveryAnswer verdict;
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryAnswerRules : public testing::TestWithParam<AnswerCase> {};

TEST_P(DiscoveryAnswerRules, Verdict)
{
    SensorInfo info{};
    std::string error;
    EXPECT_EQ(ParseDiscoveryAnswer(GetParam().text, info, error), GetParam().verdict);
    // Only a Malformed verdict carries an error text; Skipped answers pass silently, like Accepted
    // ones.
    EXPECT_EQ(error.empty(), GetParam().verdict != DiscoveryAnswer::Malformed);
}

// A record is Skipped when its serial, article, ip or deviceType is missing, or when deviceType is
// not an accepted name, compared case-sensitively. A wrong JSON kind for network, deviceType or
// deviceStatus is Malformed, but a null deviceStatus is accepted. Nesting up to kMaxJsonDepth is
// accepted, one level deeper is Malformed, and 300000 levels must also come back Malformed.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscoveryAnswerRules,
    testing::Values(
        AnswerCase{"NotJson", "{\"results\":", DiscoveryAnswer::Malformed},
        AnswerCase{"TrailingText", Answer(kFull) + " x", DiscoveryAnswer::Malformed},
        AnswerCase{"SurroundingSpace", " \n" + Answer(kFull) + "\t ", DiscoveryAnswer::Accepted},
        AnswerCase{"TopLevelArray", "[1]", DiscoveryAnswer::Malformed},
        AnswerCase{"NoResults", R"({"id":"1"})", DiscoveryAnswer::Malformed},
        AnswerCase{"ResultsNull", R"({"results":null})", DiscoveryAnswer::Malformed},
        AnswerCase{"DetailsString", R"({"results":{"deviceDetails":"x"}})", DiscoveryAnswer::Malformed},
        AnswerCase{"NoSerial", Answer(R"({"articleNumber":"a","deviceType":"Ravo","network":{"ip":"1"}})"),
                   DiscoveryAnswer::Skipped},
        // The silent skips come before the network check.
        AnswerCase{"NullSerialBadNetwork", Answer(R"({"serialNumber":null,"network":5})"), DiscoveryAnswer::Skipped},
        AnswerCase{"NetworkNotObject", Answer(R"({"serialNumber":"s","network":[1]})"), DiscoveryAnswer::Malformed},
        AnswerCase{"NoIp", Answer(R"({"serialNumber":"s","articleNumber":"a","deviceType":"Ravo","network":{}})"),
                   DiscoveryAnswer::Skipped},
        AnswerCase{"NoArticle", Answer(R"({"serialNumber":"s","deviceType":"Ravo","network":{"ip":"1"}})"),
                   DiscoveryAnswer::Skipped},
        AnswerCase{"ForeignType",
                   Answer(R"({"serialNumber":"s","articleNumber":"a","deviceType":"2D Camera","network":{"ip":"1"}})"),
                   DiscoveryAnswer::Skipped},
        AnswerCase{"TypeOtherCase",
                   Answer(R"({"serialNumber":"s","articleNumber":"a","deviceType":"ravo","network":{"ip":"1"}})"),
                   DiscoveryAnswer::Skipped},
        AnswerCase{"NoType", Answer(R"({"serialNumber":"s","articleNumber":"a","network":{"ip":"1"}})"),
                   DiscoveryAnswer::Skipped},
        AnswerCase{"TypeNumber",
                   Answer(R"({"serialNumber":"s","articleNumber":"a","deviceType":5,"network":{"ip":"1"}})"),
                   DiscoveryAnswer::Malformed},
        AnswerCase{"StatusNotObject",
                   Answer(R"({"serialNumber":"s","articleNumber":"a","deviceType":"Ravo","network":{"ip":"1"},)"
                          R"("deviceStatus":"up"})"),
                   DiscoveryAnswer::Malformed},
        AnswerCase{"StatusNull",
                   Answer(R"({"serialNumber":"s","articleNumber":"a","deviceType":"Ravo","network":{"ip":"1"},)"
                          R"("deviceStatus":null})"),
                   DiscoveryAnswer::Accepted},
        AnswerCase{"NestedToTheLimit", NestedTo(kMaxJsonDepth), DiscoveryAnswer::Accepted},
        AnswerCase{"NestedDeeper", NestedTo(kMaxJsonDepth + 1), DiscoveryAnswer::Malformed},
        AnswerCase{"NestedFarTooDeep", NestedTo(300000), DiscoveryAnswer::Malformed}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(DiscoveryAnswer, FieldValuesOfOtherKindsAreEmptyAndLongTextsCut)
{
    const std::string serial70(70, 's');
    const std::string name200(200, 'n');
    const std::string details = R"({"serialNumber":12,"articleNumber":")" + serial70 +
                                R"(","deviceType":"3D Sensor","mac":null,"firmwareVersion":["1"],)"
                                R"("userDefinedName":")" + name200 +
                                R"(","hardwareVersion":"A\u0000B","network":{"ip":"198.51.100.2","mask":7},)"
                                R"("authentication":"true","deviceStatus":{"state":false}})";
    // Not initialised, so every field checked below must have been written by the parser.
    SensorInfo info;
    std::string error;
    ASSERT_EQ(ParseDiscoveryAnswer(Answer(details), info, error), DiscoveryAnswer::Accepted) << error;
    EXPECT_STREQ(info.serialNumber, "");
    EXPECT_EQ(std::string(info.articleNumber), serial70.substr(0, 63));
    EXPECT_EQ(std::string(info.userDefinedName), name200.substr(0, 127));
    EXPECT_STREQ(info.mac, "");
    EXPECT_STREQ(info.firmwareVersion, "");
    EXPECT_STREQ(info.hardwareVersion, "A");
    EXPECT_STREQ(info.mask, "");
    EXPECT_STREQ(info.state, "");
    EXPECT_EQ(info.authentication, 0);
}

TEST(DiscoveryListQuery, AnswersTheChosenFieldJoinedByCarriageReturns)
{
    const std::vector<SensorInfo> records = {Record("s1", "a1", "198.51.100.2"), Record("s2", "a2", "198.51.100.3"),
                                             Record("s3", "a3", "198.51.100.4")};
    struct Case {
        const char* query;
        const char* answer;
    } cases[] = {
        {"GetIPList", "198.51.100.2\r198.51.100.3\r198.51.100.4"},
        {"GetCameraSerialList", "s1\rs2\rs3"},
        {"GetArticleList", "a1\ra2\ra3"},
        {"xxGetIPListyy", "198.51.100.2\r198.51.100.3\r198.51.100.4"},
        // The serial query wins over the others, the address query over the article query.
        {"GetArticleList GetIPList", "198.51.100.2\r198.51.100.3\r198.51.100.4"},
        {"GetIPList GetCameraSerialList", "s1\rs2\rs3"},
    };
    // Matching is by substring, so "xxGetIPListyy" counts, but it is case-sensitive, so
    // "GetIpList" does not.
    for (const Case& c : cases) {
        char buffer[64];
        // Filled with 'x', so STREQ passing proves the answer ended with a zero.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(AnswerListQuery(records, c.query, buffer, sizeof buffer), 0) << c.query;
        EXPECT_STREQ(buffer, c.answer) << c.query;
        EXPECT_TRUE(IsDiscoveryListQuery(c.query));
    }
    EXPECT_FALSE(IsDiscoveryListQuery("GetIpList"));
    EXPECT_FALSE(IsDiscoveryListQuery(nullptr));
}

TEST(DiscoveryListQuery, SizesAndNullArguments)
{
    // The joined serials "s1\rs22" are 6 characters and need 7 bytes: size 6 and size 0 give -104,
    // -1 gives -103, and none of them writes a byte. With 7 bytes the answer fits, and buffer[7]
    // keeps its 'x'.
    const std::vector<SensorInfo> records = {Record("s1", "a1", "i1"), Record("s22", "a2", "i2")};
    const std::string full = "s1\rs22";
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // The text and its zero must fit; otherwise nothing is written.
    EXPECT_EQ(AnswerListQuery(records, "GetCameraSerialList", buffer, static_cast<int>(full.size())), -104);
    EXPECT_EQ(AnswerListQuery(records, "GetCameraSerialList", buffer, 0), -104);
    EXPECT_EQ(AnswerListQuery(records, "GetCameraSerialList", buffer, -1), -103);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(AnswerListQuery(records, "GetCameraSerialList", buffer, static_cast<int>(full.size()) + 1), 0);
    EXPECT_EQ(std::string(buffer), full);
    EXPECT_EQ(buffer[full.size() + 1], 'x');

    // No records give an empty text, which still needs one byte for its zero.
    EXPECT_EQ(AnswerListQuery({}, "GetIPList", buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(AnswerListQuery({}, "GetIPList", buffer, 0), -104);
    // A null query or a null buffer gives -101.
    EXPECT_EQ(AnswerListQuery(records, nullptr, buffer, 16), -101);
    EXPECT_EQ(AnswerListQuery(records, "GetIPList", nullptr, 16), -101);
}

struct OutcomeCase {
    const char* name;
    std::vector<std::string> answers;
    int code;
    size_t errorLines;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationOutcomes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ConfigurationOutcomes, Code)
{
    // Collects the SDK's log lines during the case; each unusable answer must log exactly one
    // error line.
    SdkLogCapture log;
    EXPECT_EQ(ConfigurationOutcome(GetParam().answers), GetParam().code);
    EXPECT_EQ(log.Matching("[ERROR]: Skipping malformed device configuration response: ").size(),
              GetParam().errorLines);
}

// An answer whose "results" nests depth arrays.
std::string Deep(size_t depth)
{
    return R"({"results":{"configuration":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
}

std::string Outcome(const std::string& text, const std::string& tags = R"("id":"500",)")
{
    // The cases pass text with escaped quotes, so configuration holds a quoted string such as
    // "\"BUSY\""; a bare BUSY gives 0 without an error line.
    return "{" + tags + R"("results":{"configuration":")" + text + "\"}}";
}

// ERROR maps to -4, BUSY to -108, both INVALID values to -102, NOT_AUTHORIZED to -203 and OK to 0.
// Unusable answers before the first usable one are logged and passed over, and with no usable
// answer the result is -201.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigurationOutcomes,
    testing::Values(OutcomeCase{"Error", {Outcome(R"(\"ERROR\")")}, -4, 0},
                    OutcomeCase{"Busy", {Outcome(R"(\"BUSY\")")}, -108, 0},
                    OutcomeCase{"InvalidUserName", {Outcome(R"(\"INVALID_USER_NAME\")")}, -102, 0},
                    OutcomeCase{"InvalidNetwork", {Outcome(R"(\"INVALID_NETWORK_CONFIG\")")}, -102, 0},
                    OutcomeCase{"NotAuthorized", {Outcome(R"(\"NOT_AUTHORIZED\")")}, -203, 0},
                    OutcomeCase{"Ok", {Outcome(R"(\"OK\")")}, 0, 0},
                    OutcomeCase{"PlainBusy", {Outcome("BUSY")}, 0, 0},
                    OutcomeCase{"FirstUsableDecides", {Outcome(R"(\"BUSY\")"), Outcome(R"(\"ERROR\")")}, -108, 0},
                    OutcomeCase{"UnparsableThenError", {"{\"results\":", Outcome(R"(\"ERROR\")")}, -4, 1},
                    OutcomeCase{"NotAStringThenOk", {R"({"results":{"configuration":1}})", Outcome(R"(\"OK\")")}, 0, 1},
                    OutcomeCase{"OnlyUnusable", {"", R"({"results":null})"}, -201, 2},
                    OutcomeCase{"NoAnswers", {}, -201, 0},
                    OutcomeCase{"TooDeepThenBusy", {Deep(300000), Outcome(R"(\"BUSY\")")}, -108, 1},
                    // Nothing ties an answer to the request: the first usable one
                    // decides, whatever id or serial number it carries.
                    OutcomeCase{"OtherIdDecides", {Outcome(R"(\"OK\")", R"("id":"501",)"), Outcome(R"(\"ERROR\")")}, 0, 0},
                    OutcomeCase{"OtherSerialDecides",
                                {Outcome(R"(\"ERROR\")", R"("serialNumber":"70002",)"), Outcome(R"(\"OK\")")},
                                -4, 0},
                    OutcomeCase{"SerialInResultsIgnored",
                                {R"({"results":{"serialNumber":"x","configuration":"\"BUSY\""}})"}, -108, 0}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST(NetworkConfiguration, WithoutCredentialNothingIsSent)
{
    SdkLogCapture log;
    // Both an unset and an empty credential variable give -203, and each logs one error line.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env(kNetworkCredentialVariable, value);
        EXPECT_EQ(Quelmar_SetNetworkConfiguration("a", "s", "198.51.100.9", "255.255.255.0", "0.0.0.0", "n"), -203);
    }
    const auto lines = log.Matching("[ERROR]: ");
    ASSERT_EQ(lines.size(), 2u);
    // The first error line names the credential variable.
    EXPECT_NE(lines[0].find("QUELMAR_NETCFG_CREDENTIAL"), std::string::npos);
}

TEST(NetworkConfiguration, NullArguments)
{
    // A non-empty credential is set so that every failure below comes from the null argument.
    ScopedEnv env(kNetworkCredentialVariable, "ZHRfkVssX4KzPAXouCypfRP=");
    const char* texts[6] = {"a", "s", "198.51.100.9", "255.255.255.0", "0.0.0.0", "n"};
    // Each of the six arguments in turn is null while the rest stay valid; each case must give
    // -101.
    for (int i = 0; i < 6; ++i) {
        const char* t[6];
        for (int j = 0; j < 6; ++j)
            t[j] = j == i ? nullptr : texts[j];
        EXPECT_EQ(Quelmar_SetNetworkConfiguration(t[0], t[1], t[2], t[3], t[4], t[5]), -101) << i;
    }
    EXPECT_EQ(Quelmar_DiscoverSensors(nullptr), -101);
    // A null output pointer gives -101 even for index 0.
    EXPECT_EQ(Quelmar_GetSensorInfo(0, nullptr), -101);
}
