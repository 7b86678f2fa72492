#include "sdk/stream/RingBufferPool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/stream/RingBufferRAW.h"
#include "support/WaitUntil.h"
#include "tools/consumer/ProcessThreads.h"

namespace {

using StreamTestWait::WaitUntil;

uint64_t PageSize() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

// A ring size the pool keeps, distinct per test (the pool is process-wide).
uint32_t KeptSize(int distinct) {
    return static_cast<uint32_t>(RingBufferPool::kMinKeptBytes + static_cast<uint64_t>(distinct) * PageSize());
}

// Pages of [at, at + bytes) that are resident; -1 when the range is not mapped.
int64_t Resident(const uint8_t* at, uint64_t bytes) {
    std::vector<unsigned char> in(bytes / PageSize());
    if (mincore(const_cast<uint8_t*>(at), bytes, in.data()) != 0) return errno == ENOMEM ? -1 : -2;
    return std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
}

bool HasPopulateWrite() {
    const uint64_t page = PageSize();
    void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool ok = p != MAP_FAILED && madvise(p, page, 23 /* MADV_POPULATE_WRITE */) == 0;
    if (p != MAP_FAILED) munmap(p, page);
    return ok;
}

// A writer and a reader of one raw ring in a registry of their own, as an
// engine holds them.
struct Ring {
    std::shared_ptr<RingRegistry> registry = std::make_shared<RingRegistry>();
    std::unique_ptr<RingBufferRAW> writer;
    std::unique_ptr<RingBufferRAW> reader;
    uint8_t* wptr = nullptr;
    uint32_t space = 0;

    Ring(const std::string& name, uint32_t size) {
        writer = std::make_unique<RingBufferRAW>(name, registry);
        reader = std::make_unique<RingBufferRAW>(name, registry);
        if (writer->Create(size, 1) != 0 || reader->Attach() != 0) return;
        uint8_t* p;
        uint32_t n;
        reader->SkipToWrite(p, n);
        writer->BeginWrite(wptr, space);
    }
    bool Ok() const { return writer->IsValid() && reader->IsValid(); }
    void Write(const std::vector<uint8_t>& bytes) {
        std::memcpy(wptr, bytes.data(), bytes.size());
        uint32_t count = static_cast<uint32_t>(bytes.size());
        writer->CommitWrite(wptr, count);
        space = count;
    }
    std::vector<uint8_t> ReadAll() {
        uint8_t* p;
        uint32_t n = 0;
        reader->Read(p, n);
        std::vector<uint8_t> bytes(p, p + n);
        reader->Read(p, n);
        return bytes;
    }
    // Both users let go: the last releases the memory.
    void Release() {
        reader.reset();
        writer.reset();
    }
};

TEST(RingBufferPool, ReleasedRingServesTheNextOfItsSizeWithNothingOfTheOldStreamReadable) {
    const uint32_t size = KeptSize(1);
    const std::vector<uint8_t> old(1 << 20, 0xA5);
    uint8_t* base = nullptr;
    int fd = -1;
    {
        Ring first("first", size);
        ASSERT_TRUE(first.Ok());
        first.Write(old);
        ASSERT_EQ(first.ReadAll(), old);
        base = first.writer->GetBaseAddress();
        fd = first.writer->GetFd();
        first.Release();
    }
    // Kept, and committed as far as it was written.
    EXPECT_EQ(Resident(base, old.size()), static_cast<int64_t>(old.size() / PageSize()));

    // Opened and closed again and again: always the same memory, nothing grows.
    for (int open = 0; open < 3; ++open) {
        Ring next("next_" + std::to_string(open), size);
        ASSERT_TRUE(next.Ok());
        EXPECT_EQ(next.writer->GetBaseAddress(), base);
        EXPECT_EQ(next.writer->GetFd(), fd);
        EXPECT_EQ(next.writer->GetSize(), size);
        EXPECT_EQ(next.writer->GetWritePosition(), 0u);
        uint32_t readable = 7;
        ASSERT_EQ(next.reader->GetReadable(readable), 0);
        EXPECT_EQ(readable, 0u);
        EXPECT_TRUE(next.ReadAll().empty()) << "the old stream's bytes are not readable";
        const std::vector<uint8_t> fresh = {1, 2, 3, static_cast<uint8_t>(open)};
        next.Write(fresh);
        EXPECT_EQ(next.ReadAll(), fresh) << "only what the new writer committed";
        EXPECT_TRUE(next.reader->CheckIntact());
        next.Release();
    }
}

TEST(RingBufferPool, KeepsAtMostTwoOfASizeNoSmallRingsAndReleasesAllAtTheEnd) {
    const uint64_t idleBefore = RingBufferPool::Instance().GetIdleCount();
    {
        Ring small("small", static_cast<uint32_t>(RingBufferPool::kMinKeptBytes - PageSize()));
        ASSERT_TRUE(small.Ok());
        small.Release();
    }
    EXPECT_EQ(RingBufferPool::Instance().GetIdleCount(), idleBefore) << "a small ring is not kept";

    const uint32_t size = KeptSize(2);
    std::vector<std::unique_ptr<Ring>> rings;
    std::vector<uint8_t*> bases;
    for (int i = 0; i < 3; ++i) {
        rings.push_back(std::make_unique<Ring>("ring" + std::to_string(i), size));
        ASSERT_TRUE(rings.back()->Ok());
        rings.back()->Write({static_cast<uint8_t>(i)});
        bases.push_back(rings.back()->writer->GetBaseAddress());
    }
    for (auto& ring : rings) ring->Release();
    EXPECT_EQ(RingBufferPool::Instance().GetIdleCount(), idleBefore + 2);
    EXPECT_EQ(Resident(bases[0], PageSize()), 1);
    EXPECT_EQ(Resident(bases[1], PageSize()), 1);
    EXPECT_EQ(Resident(bases[2], PageSize()), -1) << "the third is unmapped";

    RingBufferPool::ReleaseInstance();
    EXPECT_EQ(Resident(bases[0], PageSize()), -1);
    EXPECT_EQ(Resident(bases[1], PageSize()), -1);
    EXPECT_EQ(RingBufferPool::Instance().GetIdleCount(), 0u) << "a new, empty pool after the release";
}

TEST(RingBufferFill, HelperCommitsAheadOfTheWriterFollowsItAndLeavesDataAlone) {
    if (!HasPopulateWrite()) GTEST_SKIP() << "kernel without MADV_POPULATE_WRITE";
    // Not kept by the pool (below its size), so nothing of another test is reused.
    const uint32_t size = static_cast<uint32_t>(RingBufferRAW::kFillStep * 3);
    const uint64_t ahead = RingBufferRAW::kFillStep;
    Ring ring("fill", size);
    ASSERT_TRUE(ring.Ok());
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ring.Write(data);

    ASSERT_EQ(ring.writer->FillAhead(ahead), 0);
    // Without any further write the helper commits the window ahead of the
    // write position, and no more.
    ASSERT_TRUE(WaitUntil([&] { return Resident(ring.writer->GetBaseAddress(), ahead) == int64_t(ahead / PageSize()); }));
    EXPECT_EQ(Resident(ring.writer->GetBaseAddress() + 2 * ahead, ahead), 0);
    EXPECT_EQ(ring.ReadAll(), data) << "committing pages leaves written bytes alone";

    // The writer moves on a whole step: the helper follows it, the window
    // ahead of the new write position. (Where its steps start depends on
    // what the writer committed itself first, so only the window is sure.)
    uint32_t count = static_cast<uint32_t>(ahead);
    ring.wptr[0] = 0x5A;
    ASSERT_EQ(ring.writer->CommitWrite(ring.wptr, count), 0);
    ring.writer->PrepareAhead(0);
    const uint64_t window = data.size() + 2 * ahead;
    ASSERT_TRUE(WaitUntil([&] {
        return Resident(ring.writer->GetBaseAddress(), window) == int64_t(window / PageSize());
    }));
    // Once more, and the window ahead reaches the ring's end: all of it.
    count = static_cast<uint32_t>(ahead);
    ASSERT_EQ(ring.writer->CommitWrite(ring.wptr, count), 0);
    ring.writer->PrepareAhead(0);
    ASSERT_TRUE(WaitUntil([&] { return Resident(ring.writer->GetBaseAddress(), size) == int64_t(size / PageSize()); }));
    EXPECT_EQ(ring.writer->GetPreparedBytes(), size);
    EXPECT_EQ(ring.writer->GetBaseAddress()[data.size()], 0x5A);
    EXPECT_EQ(ring.writer->GetBaseAddress()[1], data[1]);
}

TEST(RingBufferFill, RingReleasedWhileTheHelperCommitsEndsItCleanly) {
    // Large enough that the helper is still at work when the ring goes (not
    // kept by the pool, so the memory is unmapped after the helper stopped).
    const uint32_t size = static_cast<uint32_t>(RingBufferPool::kMinKeptBytes - PageSize());
    const size_t helpers = QtlConsumer::ThreadsNamed("qtl-ring-fill").size();
    int caughtAtWork = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Ring ring("gone", size);
        ASSERT_TRUE(ring.Ok());
        const uint8_t* base = ring.writer->GetBaseAddress();
        ASSERT_EQ(ring.writer->FillAhead(RingBufferPool::kMinKeptBytes), 0);
        if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(round));
        // The helper stops only once it has claimed the whole ring: started,
        // and not that far yet, it is still committing.
        const bool started = QtlConsumer::ThreadsNamed("qtl-ring-fill").size() == helpers + 1;
        if (started && ring.writer->GetPreparedBytes() < size) ++caughtAtWork;
        ring.Release();
        EXPECT_EQ(Resident(base, PageSize()), -1) << "the memory is unmapped";
        EXPECT_EQ(QtlConsumer::ThreadsNamed("qtl-ring-fill").size(), helpers) << "the helper ended with the ring";
    }
    if (caughtAtWork == 0) GTEST_SKIP() << "the helper finished every ring before it was released";
}

TEST(RingBufferFill, RefusedWithoutARing) {
    RingBufferRAW unbound("none", std::make_shared<RingRegistry>());
    EXPECT_EQ(unbound.FillAhead(1 << 20), -1);
    EXPECT_EQ(unbound.GetPreparedBytes(), 0u);
    unbound.PrepareAhead(1 << 20);  // nothing to do, no harm
}

}  // namespace
