// The GenDC decoder's framing over arbitrary bytes arriving in arbitrary
// pieces: every step must consume a byte or wait for more, every container
// it hands over must lie inside the window and pass the header check, and a
// lying header may cost at most the maximum container size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/stream/GenDCDataDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: chunk size of the simulated receives; the rest: the stream.
    const size_t chunk = 1 + data[0] * 3;
    const uint8_t* stream = data + 1;
    const size_t total = size - 1;
    const uint64_t maxSize = 4096;

    size_t readPos = 0, arrived = 0;
    uint64_t needed = GenDCDataDecoder::kMinContainerSize;
    size_t steps = 0;
    while (readPos < total) {
        const uint32_t n = static_cast<uint32_t>(arrived - readPos);
        const auto step = GenDCDataDecoder::Decide(stream + readPos, n, needed, maxSize);
        needed = step.needed;
        switch (step.kind) {
            case GenDCDataDecoder::Step::Wait:
                if (step.needed <= n) abort();  // waiting for what is already there
                if (arrived == total) return 0;  // the stream ended mid-container
                arrived = std::min(total, arrived + chunk);
                break;
            case GenDCDataDecoder::Step::Skip:
            case GenDCDataDecoder::Step::Resync:
                if (step.consume == 0 || step.consume > n) abort();
                readPos += step.consume;
                break;
            case GenDCDataDecoder::Step::Container: {
                if (step.size > n || step.size > maxSize || step.size < 56) abort();
                const auto check = GenDCDataDecoder::CheckHeader(stream + readPos, maxSize);
                if (!check.valid || check.size != step.size) abort();
                readPos += step.size;
                break;
            }
        }
        if (++steps > 4 * total + 64) abort();  // no step may stall the decoder
    }
    return 0;
}
