/*
 * Tests how QurDataConsumer hands a container to its listeners. The container itself goes out
 * first, then, for ids listed for walking, each nested container inside it. Every call gets a
 * pointer into the caller's bytes, as the pointer comparisons show. WalkNested is also tested on
 * its own, through Walk and through the count it returns. The emulator's framing gives every
 * header a 4-byte id followed by a 4-byte length that includes the header, and the file ends with
 * listener list operations and a throwing listener.
 */
#include "sdk/stream/QurDataConsumer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/stream/RingRegistry.h"
#include "support/RawRecordingListener.h"
#include "tools/sensor-emulator/EmuOwnFraming.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace Own = EmuOwnFraming;
// The id under which these tests deliver base containers and list them for walking.
constexpr uint32_t kBase = 0x0410FFFF;

struct Visit {
    uint32_t id;
    size_t offset;
    uint32_t length;
};

// Records each nested container's offset from the start of c, so expectations can be written as
// plain numbers.
std::vector<Visit> Walk(const Bytes& c)
{
    std::vector<Visit> visits;
    QurDataConsumer::WalkNested(c.data(), static_cast<uint32_t>(c.size()),
                                [&](uint32_t id, const uint8_t* p, uint32_t length) {
                                    visits.push_back({id, static_cast<size_t>(p - c.data()), length});
                                });
    return visits;
}

void PutU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(QurNestedWalk, DeliversOuterThenNestedWithIdsPointersAndLengths)
{
    // Nested containers of lengths 16 and 20.
    const Bytes c = Own::BaseContainer({Own::Nested(0x11, Bytes(8, 1)), Own::Nested(0x22, Bytes(12, 2))}, false);
    auto all = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase, 0x11, 0x22});
    auto onlyInner = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{0x22});
    // The consumer walks only kBase. Each listener receives only the ids it was built with, so
    // onlyInner sees just the 0x22 container.
    QurDataConsumer consumer(std::make_shared<RingRegistry>(), {kBase});
    consumer.AddDataListener(all);
    consumer.AddDataListener(onlyInner);
    consumer.DeliverContainer(kBase, c.data(), static_cast<uint32_t>(c.size()));

    const auto calls = all->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].pointer, c.data());
    EXPECT_EQ(calls[0].bytes, c);
    // The 8-byte outer header puts the first nested container at 8, and its 16 bytes put the
    // second at 8 + 16 = 24.
    EXPECT_EQ(calls[1].pointer, c.data() + 8);
    EXPECT_EQ(calls[1].bytes.size(), 16u);
    EXPECT_EQ(calls[2].pointer, c.data() + 24);
    EXPECT_EQ(calls[2].bytes, Own::Nested(0x22, Bytes(12, 2)));
    ASSERT_EQ(onlyInner->Count(), 1u);
    EXPECT_EQ(onlyInner->Calls()[0].pointer, c.data() + 24);
}

TEST(QurNestedWalk, StopsAtTheFirstImpossibleHeader)
{
    const Bytes first = Own::Nested(0x11, Bytes(4, 1));   // 12 bytes
    const Bytes third = Own::Nested(0x33, Bytes(4, 3));

    struct Case {
        const char* name;
        uint32_t secondLength;  // length field of the second nested header
        size_t expectVisits;
    };
    // The first nested container fills offsets 8 to 19, so the second header sits at 20 with
    // exactly 8 bytes left. In the wrapping case, 20 + 0xFFFFFFF8 taken modulo 2^32 is 12, inside
    // the container, yet the walk must still stop.
    const Case cases[] = {
        {"length 0", 0, 1},
        {"length below its header", 7, 1},
        {"length 8 (empty) is fine", 8, 2},
        {"length past the outer end", 1000, 1},
        {"length wrapping the offset", 0xFFFFFFF8u, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes second = Own::Nested(0x22, Bytes{});
        PutU32(second, 4, k.secondLength);
        const Bytes c = Own::BaseContainer({first, second}, false);
        const auto visits = Walk(c);
        ASSERT_EQ(visits.size(), k.expectVisits);
        // Every case still visits the first container, so a bad header cuts off only what follows
        // it.
        EXPECT_EQ(visits[0].id, 0x11u);
        EXPECT_EQ(visits[0].offset, 8u);
    }

    // A nested container ending exactly at the outer end is taken; fewer than
    // 8 bytes left (the trailer) end the walk.
    const Bytes exact = Own::BaseContainer({first, third}, true);
    const auto visits = Walk(exact);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1].offset + visits[1].length, exact.size() - 4);
    // Never reads past the outer container: a truncated length hides the last one.
    EXPECT_EQ(QurDataConsumer::WalkNested(exact.data(), 8 + 12 + 11, [](auto...) {}), 1u);
    // A length of 7 cannot even hold the outer 8-byte header, so nothing is visited.
    EXPECT_EQ(QurDataConsumer::WalkNested(exact.data(), 7, [](auto...) {}), 0u);
}

TEST(QurNestedWalk, OnlyListedIdsAreWalkedAndOneLevelDeep)
{
    const Bytes inner = Own::BaseContainer({Own::Nested(0x11, Bytes(4, 1))}, false);
    // A nested container that is itself a base container is not walked again.
    const Bytes outer = Own::BaseContainer({Own::Nested(kBase, Bytes(inner.begin() + 8, inner.end()))}, false);
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase, 0x11, 0x77});
    QurDataConsumer consumer(std::make_shared<RingRegistry>());
    consumer.AddNestedContainerId(kBase);
    // Listing an id twice keeps a single entry.
    consumer.AddNestedContainerId(kBase);
    EXPECT_EQ(consumer.GetNestedContainerIds().size(), 1u);
    consumer.SetDataListener(listener);

    consumer.DeliverContainer(kBase, outer.data(), static_cast<uint32_t>(outer.size()));
    EXPECT_EQ(listener->Count(), 2u);  // outer, nested base; not the 0x11 inside it

    // A container of an id not listed for walking reaches listeners alone.
    const Bytes other = Own::Container(0x77, Own::Nested(0x11, Bytes(4, 1)), false);
    consumer.DeliverContainer(0x77, other.data(), static_cast<uint32_t>(other.size()));
    EXPECT_EQ(listener->Count(), 3u);
}

class ThrowingListener : public DataListener {
public:
    ThrowingListener() : DataListener({kBase}) {}
    // Throws on every call, so each delivery it receives adds one listener failure.
    void OnRawData(const uint8_t*, uint32_t) override { throw std::runtime_error("listener bug"); }
};

TEST(QurDataConsumerListeners, ListOperationsAndAFailingListener)
{
    const Bytes c = Own::BaseContainer({}, false);
    auto a = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase});
    auto b = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase});
    QurDataConsumer consumer(std::make_shared<RingRegistry>());
    consumer.AddDataListener(std::make_shared<ThrowingListener>());
    consumer.AddDataListener(a);
    consumer.AddDataListener(a);
    consumer.DeliverContainer(kBase, c.data(), 8);
    EXPECT_EQ(a->Count(), 2u);  // added twice, and after the failing one
    EXPECT_EQ(consumer.GetListenerFailures(), 1u);

    // Replaces the whole list, the throwing listener included, so a is not called again.
    consumer.SetDataListener(b);
    consumer.DeliverContainer(kBase, c.data(), 8);
    EXPECT_EQ(a->Count(), 2u);
    EXPECT_EQ(b->Count(), 1u);
    consumer.RemoveDataListener(b);
    EXPECT_EQ(consumer.GetListenerCount(), 0u);
    // Setting null clears the list without adding an entry.
    consumer.SetDataListener(nullptr);
    EXPECT_EQ(consumer.GetListenerCount(), 0u);
}

}  // namespace
