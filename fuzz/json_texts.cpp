// JSON that reaches the SDK from outside: a sensor's discovery and
// configuration answers, a caller's user-set text and a transformation
// file's text. Any bytes must be handled without fault, also nested far
// deeper than inputs of the fuzzer's length reach: an input whose first byte
// is below 4 is read wrapped in as many arrays as its next two bytes give,
// times 8 (up to about half a million levels).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/control/UserSetHandler.h"
#include "sdk/core/SensorDiscovery.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/scan/PointCloudTransformation.h"

namespace {

struct Readers {
    Readers()
    {
        SdkLogger::Instance().SetLevel(-1);
        registry->AddSetting("Exposure", std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RW, 1.5f));
        registry->AddSetting("Mode", std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RW, int32_t{1}));
    }

    std::shared_ptr<SettingsInterface> registry = std::make_shared<SettingsInterface>();
    UserSetHandler userSets{registry};
};

void ReadEverywhere(Readers& readers, const std::string& text)
{
    SensorInfo info;
    std::string error;
    (void)ParseDiscoveryAnswer(text, info, error);
    (void)ConfigurationOutcome({text});
    (void)readers.userSets.ApplyUserSet(text);
    cv::Matx44f matrix;
    std::string why;
    (void)PointCloudTransformation::ReadTransformationMatrix(text, matrix, why);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Readers readers;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReadEverywhere(readers, text);
    if (size >= 3 && data[0] < 4) {
        const size_t depth = (static_cast<size_t>(data[1]) << 8 | data[2]) * 8;
        ReadEverywhere(readers, std::string(depth, '[') + text.substr(3) + std::string(depth, ']'));
    }
    return 0;
}
