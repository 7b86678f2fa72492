#include "sdk/control/KelvoDeviceDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Counts requests; a queued answer arrives from another thread as soon as
// the request has been written (it waits for the request's lock, as the
// consumer thread does).
struct DescriptorRig {
    std::shared_ptr<SettingsInterface> registry = std::make_shared<SettingsInterface>();
    KelvoDeviceDescriptor descriptor{registry};
    std::vector<std::string> written;
    int writeResult = 0;
    std::vector<std::string> answers;  // one handed in per request, while any are left
    std::vector<std::thread> arrivals;

    DescriptorRig()
    {
        descriptor.SetWriter([this](const uint8_t* p, uint32_t n) {
            written.emplace_back(reinterpret_cast<const char*>(p), n);
            if (!answers.empty()) {
                arrivals.emplace_back([this, text = answers.front()] { Arrive(text); });
                answers.erase(answers.begin());
            }
            return writeResult;
        });
    }
    ~DescriptorRig()
    {
        for (auto& t : arrivals)
            t.join();
    }
    void Arrive(const std::string& text)
    {
        descriptor.OnDescriptor(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    }
};

TEST(KelvoDeviceDescriptor, RequestTakesTheDescriptorThatArrives)
{
    DescriptorRig rig;
    rig.answers = {std::string("<d>\0x</d>", 9)};
    std::string text = "old";
    const SettingResult r = rig.descriptor.GetXmlDescriptor(30000, text);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(text, std::string("<d>\0x</d>", 9));  // every byte, NULs included
    EXPECT_EQ(rig.written, std::vector<std::string>{"GetXmlDescriptor\r"});
}

TEST(KelvoDeviceDescriptor, StoredDescriptorsServeTheNextRequest)
{
    DescriptorRig rig;
    std::string text = "untouched";
    // Nothing there: time-out 0 gives -3 at once, text unchanged.
    EXPECT_EQ(rig.descriptor.GetXmlDescriptor(0, text).code, -3);
    EXPECT_EQ(text, "untouched");
    // Two arrive unsolicited: only the later is kept, for one request.
    rig.Arrive("first");
    rig.Arrive("second");
    EXPECT_EQ(rig.descriptor.GetXmlDescriptor(0, text).code, 0);
    EXPECT_EQ(text, "second");
    EXPECT_EQ(rig.descriptor.GetXmlDescriptor(0, text).code, -3);
    EXPECT_EQ(rig.written.size(), 3u);  // each request still sends its own
    // An empty payload is an empty descriptor.
    rig.Arrive("");
    EXPECT_EQ(rig.descriptor.GetXmlDescriptor(0, text).code, 0);
    EXPECT_EQ(text, "");
}

TEST(KelvoDeviceDescriptor, FailedWriteAnswersAtOnce)
{
    DescriptorRig rig;
    rig.writeResult = -2;
    rig.Arrive("waiting");
    std::string text = "untouched";
    const SettingResult r = rig.descriptor.GetXmlDescriptor(30000, text);
    EXPECT_EQ(r.code, -201);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(text, "untouched");
    // The stored descriptor is still there for a request that gets out.
    rig.writeResult = 0;
    EXPECT_EQ(rig.descriptor.GetXmlDescriptor(0, text).code, 0);
    EXPECT_EQ(text, "waiting");

    KelvoDeviceDescriptor noWriter(nullptr);
    EXPECT_EQ(noWriter.GetXmlDescriptor(0, text).code, -201);
}

TEST(KelvoDeviceDescriptor, SettingFetchesAnewOnEveryReadAndRefusesWrites)
{
    DescriptorRig rig;
    rig.answers = {"one", "two"};
    SettingValue v;
    EXPECT_EQ(rig.registry->GetSettingValue("XmlDescriptor", v).code, 0);
    EXPECT_EQ(v, SettingValue(std::string("one")));
    EXPECT_EQ(rig.registry->GetSettingValue("xmldescriptor", v).code, 0);
    EXPECT_EQ(v, SettingValue(std::string("two")));
    EXPECT_EQ(rig.written.size(), 2u);
    EXPECT_EQ(rig.registry->SetSettingValue("xmldescriptor", std::string("x")).code, -106);
    rig.writeResult = -2;
    EXPECT_EQ(rig.registry->GetSettingValue("xmldescriptor", v).code, -201);
    EXPECT_EQ(v, SettingValue(std::string("two")));
    // A second registration into the same registry is a duplicate.
    EXPECT_THROW(rig.descriptor.SetSettingsInterface(rig.registry), std::invalid_argument);
}

}  // namespace
