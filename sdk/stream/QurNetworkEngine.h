#pragma once

#include <cstdint>
#include <memory>

#include "sdk/stream/NetworkEngine.h"

class QurDataConsumer;
class QurDataDecoder;

// The network engine of the maker's own container stream: always the control
// connection, and the stream connection when it is switched away from GenDC.
// Containers starting with the pattern 0x0410FFFF are cut out of the raw ring
// by the own-protocol decoder and reach the listeners on the consumer thread,
// the outer container first and then each nested one (nested walks for
// 0x0410FFFF and 0x032A01FF), pointing into the raw ring. The engine keeps no
// statistics and has no input queue: those operations answer false, 0 or
// nothing.
class QurNetworkEngine : public NetworkEngine {
public:
    static constexpr const char* kDecoderName = "DECD_Tarn";
    static constexpr uint32_t kOutputRingEntries = 2048;
    static constexpr uint32_t kNestedListId = 0x032A01FF;

    struct Options {
        int32_t rawRingSize = kDefaultRawRingSize;  // 1.5 GiB
        uint64_t maxContainerLength = 64ull << 20;
        bool checkCrc = false;
    };

    QurNetworkEngine();
    explicit QurNetworkEngine(const Options& options);
    ~QurNetworkEngine() override;

    // Registry, device, decoder and consumer; refused (-1) while connected.
    int Init() override;

    void AddDataListener(std::shared_ptr<DataListener> listener) override;
    void SetDataListener(std::shared_ptr<DataListener> listener) override;

    std::shared_ptr<QurDataDecoder> GetQurDecoder() const;
    std::shared_ptr<QurDataConsumer> GetQurConsumer() const;
    const Options& GetOptions() const { return options_; }

private:
    Options options_;
};
