// The own container stream's framing over arbitrary bytes, arriving in
// arbitrary pieces: every decision must stay inside the readable bytes, make
// progress, and hand on only containers whose length fits their header,
// trailer and the maximum; the nested walk must stay inside each container.
#include "sdk/stream/QurDataConsumer.h"
#include "sdk/stream/QurDataDecoder.h"
#include "sdk/stream/RingRegistry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
QurDataDecoder& Decoder(bool checkCrc)
{
    static auto registry = std::make_shared<RingRegistry>();
    static QurDataDecoder plain("FUZZ_Plain", registry, 4096, false);
    static QurDataDecoder checked("FUZZ_Crc", registry, 4096, true);
    static const bool once = [] {
        for (QurDataDecoder* d : {&plain, &checked}) {
            d->AddSyncPattern(0x0410FFFF, 4);
            d->AddSyncPattern(0x000000AB, 1);  // a short pattern too
        }
        return true;
    }();
    (void)once;
    return checkCrc ? checked : plain;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool checkCrc = data[0] & 1;
    const size_t chunk = 1 + data[1] % 64;  // bytes that arrive per step
    const uint64_t maxLength = (data[0] & 2) ? 64 : 4096;
    // A heap copy, so reads past the input are caught.
    const std::vector<uint8_t> stream(data + 2, data + size);
    QurDataDecoder& decoder = Decoder(checkCrc);
    const uint64_t minimum = 5 + (checkCrc ? 4 : 0);  // 1-byte pattern, length, trailer

    size_t pos = 0;
    size_t arrived = std::min(chunk, stream.size());
    uint64_t needed = QurDataDecoder::kInitialNeeded;
    for (;;) {
        const size_t readable = arrived - pos;
        if (readable < needed) {
            if (arrived == stream.size())
                break;
            arrived = std::min(stream.size(), arrived + chunk);
            continue;
        }
        const uint8_t* p = stream.data() + pos;
        const auto step = decoder.Examine(p, readable, maxLength);
        using Action = QurDataDecoder::Step::Action;
        switch (step.action) {
        case Action::Wait:
            if (step.consume != 0 || step.needed <= readable)
                std::abort();  // waiting for bytes already there would stall
            break;
        case Action::Container: {
            if (step.length != step.consume || step.length > readable || step.length < minimum ||
                step.length > maxLength)
                std::abort();
            const uint8_t* end = p + step.length;
            QurDataConsumer::WalkNested(p, step.length, [&](uint32_t, const uint8_t* q, uint32_t length) {
                if (q < p + 8 || length < 8 || q + length > end)
                    std::abort();
                volatile uint8_t last = q[length - 1];
                (void)last;
            });
            break;
        }
        default:
            if (step.consume == 0 || step.consume > readable)
                std::abort();
            break;
        }
        pos += step.consume;
        needed = step.needed;
    }
    return 0;
}
