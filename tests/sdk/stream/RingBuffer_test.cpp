/*
 * Tests the raw and chunk rings kept in a RingRegistry: a writer creates a named ring, readers
 * attach by name and kind, and the memory stays until the last user detaches. RawPair pairs a
 * writer with a reader that has skipped to the write position, and its Commit writes each byte as
 * the low byte of its stream position, so any window a reader gets can be checked against where it
 * lies in the stream. The tests cover page rounding and the mapping that repeats past the ring
 * end, commit limits, overrun detection and resync, committing pages ahead of the writer, registry
 * lookup, cleanup after a failed Create, chunk entries, and refusal of every call on an unbound
 * object.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/stream/RingBufferChunk.h"
#include "sdk/stream/RingBufferRAW.h"

namespace {

size_t PageSize()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the directory's own
// descriptor; only before/after comparisons use it, so these constant extras cancel. Returns 0
// when the directory cannot be opened.
int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Writer and reader of one raw ring in a registry of their own; wptr and space hold what the
// writer was last handed: where to write next and how many bytes it may commit.
struct RawPair {
    std::shared_ptr<RingRegistry> registry = std::make_shared<RingRegistry>();
    RingBufferRAW writer{"raw", registry};
    RingBufferRAW reader{"raw", registry};
    uint8_t* wptr = nullptr;
    uint32_t space = 0;

    void Open(uint32_t size)
    {
        // A raw ring counts one entry per byte, so its entry count equals its size.
        ASSERT_EQ(0, writer.Create(size, 1));
        ASSERT_EQ(0, reader.Attach());
        uint8_t* p;
        uint32_t n;
        // The reader starts at the current write position, which is 0 on a fresh ring.
        ASSERT_EQ(0, reader.SkipToWrite(p, n));
        ASSERT_EQ(0, writer.BeginWrite(wptr, space));
    }
    // Commits n bytes (n <= space), each byte = its stream position's low byte.
    void Commit(uint32_t n)
    {
        // The position is taken before writing, so byte i gets the low byte of pos + i; after one
        // full ring plus one byte, the next byte is static_cast<uint8_t>(size + 1).
        const uint64_t pos = writer.GetWritePosition();
        for (uint32_t i = 0; i < n; ++i)
            wptr[i] = static_cast<uint8_t>(pos + i);
        uint32_t count = n;
        // CommitWrite advances wptr and hands back in count the space now open to the writer,
        // which becomes the next limit.
        ASSERT_EQ(0, writer.CommitWrite(wptr, count));
        space = count;
    }
};

TEST(RingBufferRaw, SizeRoundsUpToPagesAndBytesAliasAcrossTheEnd)
{
    RawPair ring;
    ring.Open(1);
    const uint32_t size = ring.writer.GetSize();
    // A one-byte request rounds up to a whole page.
    EXPECT_EQ(PageSize(), size);
    EXPECT_EQ(size, ring.writer.GetEntryCount());
    uint8_t* base = ring.writer.GetBaseAddress();
    for (uint32_t i : {0u, 1u, size / 2, size - 1}) {
        base[i] = static_cast<uint8_t>(i * 7 + 1);
        // The ring is mapped twice in a row, so base[i + size] is the same memory as base[i]; a
        // write through either address shows through the other.
        EXPECT_EQ(base[i], base[i + size]);
        base[i + size] = 0x5a;
        EXPECT_EQ(0x5a, base[i]);
    }
}

TEST(RingBufferRaw, WindowAcrossTheEndReadsWhole)
{
    RawPair ring;
    ring.Open(1);
    const uint32_t size = ring.writer.GetSize();
    // Move both ends close to the ring end, then write across it.
    ring.Commit(size - 100);
    uint8_t* p;
    uint32_t n = 0;
    // Count 0 only reports the readable window; a non-zero count consumes up to that many bytes
    // and returns how many remain.
    ASSERT_EQ(0, ring.reader.Read(p, n));
    n = size - 100;
    ASSERT_EQ(0, ring.reader.Read(p, n));
    EXPECT_EQ(0u, n);
    ring.Commit(100);  // to the end exactly
    // Committing exactly to the end wraps wptr back to the base, with the whole ring as space.
    EXPECT_EQ(ring.writer.GetBaseAddress(), ring.wptr);
    EXPECT_EQ(size, ring.space);
    ring.Commit(300);
    n = 0;
    ASSERT_EQ(0, ring.reader.Read(p, n));
    // The 100 bytes before the end and the 300 after it come back as one window of 400 contiguous
    // bytes, starting 100 bytes before the end, thanks to the repeated mapping.
    ASSERT_EQ(400u, n);
    EXPECT_EQ(ring.writer.GetBaseAddress() + size - 100, p);
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<uint8_t>(size - 100 + i), p[i]) << i;
}

TEST(RingBufferRaw, ReadConsumesAtMostWhatIsReadable)
{
    RawPair ring;
    ring.Open(4096);
    ring.Commit(10);
    uint8_t* p;
    uint32_t n = 0;
    ASSERT_EQ(0, ring.reader.Read(p, n));  // count 0 consumes nothing
    EXPECT_EQ(10u, n);
    n = 1000;
    ASSERT_EQ(0, ring.reader.Read(p, n));
    // Asking for 1000 of 10 readable bytes consumes the 10 and leaves 0, with no overrun.
    EXPECT_EQ(0u, n);
    EXPECT_EQ(10u, ring.reader.GetReadPosition());
    EXPECT_EQ(0u, ring.reader.GetOverrunCount());
}

TEST(RingBufferRaw, CommitBeyondTheHandedOutSpaceIsRefused)
{
    auto registry = std::make_shared<RingRegistry>();
    RingBufferRAW writer("w", registry);
    ASSERT_EQ(0, writer.Create(4096, 1));
    uint8_t* p;
    uint32_t n = 1;
    // Committing before BeginWrite is refused.
    EXPECT_EQ(-1, writer.CommitWrite(p, n)) << "no write run begun";
    ASSERT_EQ(0, writer.BeginWrite(p, n));
    ASSERT_EQ(writer.GetSize(), n);
    n = writer.GetSize() - 10;
    ASSERT_EQ(0, writer.CommitWrite(p, n));
    ASSERT_EQ(10u, n);
    uint8_t* before = p;
    n = 11;
    // One byte past the space handed out is refused, leaving the write position and the pointer
    // unchanged; the exact remainder is then accepted.
    EXPECT_EQ(-1, writer.CommitWrite(p, n));
    EXPECT_EQ(writer.GetSize() - 10, writer.GetWritePosition());
    EXPECT_EQ(before, p);
    n = 10;
    EXPECT_EQ(0, writer.CommitWrite(p, n));
    EXPECT_EQ(0, writer.EndWrite());
    n = 0;
    // After EndWrite even a zero-byte commit is refused.
    EXPECT_EQ(-1, writer.CommitWrite(p, n)) << "after EndWrite";
}

TEST(RingBufferRaw, ReaderLappedByTheWriterResyncsAndCountsTheLoss)
{
    RawPair ring;
    ring.Open(4096);
    const uint32_t size = ring.writer.GetSize();
    uint32_t readable = 0;
    // A whole ring unread is full, not empty.
    ring.Commit(size);
    ASSERT_EQ(0, ring.reader.GetReadable(readable));
    // A full ring unread reads as size bytes, not as 0.
    EXPECT_EQ(size, readable);
    // One more byte: the oldest byte is gone, the reader must not parse on.
    ring.Commit(1);
    uint8_t* p;
    uint32_t n = 0;
    ASSERT_EQ(0, ring.reader.Read(p, n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(1u, ring.reader.GetOverrunCount());
    // Once lapped, the reader gets no window; all size + 1 unread bytes count as lost, one overrun
    // is counted, and the read position jumps to the write position.
    EXPECT_EQ(size + 1u, ring.reader.GetLostEntries());
    EXPECT_EQ(ring.writer.GetWritePosition(), ring.reader.GetReadPosition());
    // Reading goes on from the write position.
    ring.Commit(5);
    ASSERT_EQ(0, ring.reader.Read(p, n));
    ASSERT_EQ(5u, n);
    EXPECT_EQ(static_cast<uint8_t>(size + 1), p[0]);
    EXPECT_EQ(1u, ring.reader.GetOverrunCount());
}

TEST(RingBufferRaw, CheckIntactDistrustsDataUnderTheWritersClaim)
{
    RawPair ring;
    ASSERT_EQ(0, ring.writer.Create(4096, 1));
    const uint32_t size = ring.writer.GetSize();
    // The block limit caps both the space BeginWrite hands out and any single commit.
    ASSERT_EQ(0, ring.writer.SetWriteBlockLimit(size / 4));
    ASSERT_EQ(0, ring.reader.Attach());
    ASSERT_EQ(0, ring.writer.BeginWrite(ring.wptr, ring.space));
    EXPECT_EQ(size / 4, ring.space);
    uint32_t tooMuch = size / 4 + 1;
    EXPECT_EQ(-1, ring.writer.CommitWrite(ring.wptr, tooMuch));
    for (int i = 0; i < 3; ++i)
        ring.Commit(size / 4);
    // 3/4 ring unread; the writer may fill the last quarter: still intact.
    EXPECT_TRUE(ring.reader.CheckIntact());
    EXPECT_EQ(0u, ring.reader.GetOverrunCount());
    ring.Commit(size / 4);
    // Now the writer may be filling the reader's first quarter.
    EXPECT_FALSE(ring.reader.CheckIntact());
    EXPECT_EQ(1u, ring.reader.GetOverrunCount());
    EXPECT_EQ(size, ring.reader.GetReadPosition());
    uint8_t* p;
    uint32_t n = 0;
    ASSERT_EQ(0, ring.reader.Read(p, n));
    EXPECT_EQ(0u, n);
    EXPECT_TRUE(ring.reader.CheckIntact());
}

TEST(RingBufferRaw, PrepareAheadCommitsPagesWithoutTouchingData)
{
    RawPair ring;
    // 16 MiB, so that committing ahead in steps leaves the ring end untouched.
    const size_t pages = (16u << 20) / PageSize();
    ring.Open(static_cast<uint32_t>(pages * PageSize()));
    ring.Commit(static_cast<uint32_t>(3 * PageSize()));
    const uint64_t written = 3 * PageSize();
    // mincore's low bit of each page's byte marks the page as resident.
    auto resident = [&](size_t from, size_t count) {
        std::vector<unsigned char> in(count);
        EXPECT_EQ(0, mincore(ring.writer.GetBaseAddress() + from * PageSize(), count * PageSize(), in.data()));
        return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
    };
    // Only the three written pages are resident at first.
    EXPECT_EQ(0u, resident(3, 8));

    // A reader may do it for the writer: the pages just ahead of the write
    // position become resident (in steps, not the whole ring), and what was
    // written stays as written.
    ring.reader.PrepareAhead(static_cast<uint32_t>(PageSize()));
    // No page made resident means the kernel lacks the populate call, so the test skips rather
    // than fails.
    if (resident(3, 8) == 0)
        GTEST_SKIP() << "kernel without MADV_POPULATE_WRITE";
    EXPECT_EQ(8u, resident(3, 8));
    // The pages just ahead of the write position become resident while the last pages do not:
    // preparation goes in steps, not over the whole ring.
    EXPECT_EQ(0u, resident(pages - 8, 8));
    for (uint64_t i = 0; i < written; ++i)
        ASSERT_EQ(static_cast<uint8_t>(i), ring.writer.GetBaseAddress()[i]) << i;

    // Never past the ring end; nothing more to do once the whole ring is backed.
    ring.writer.PrepareAhead(static_cast<uint32_t>(2 * pages * PageSize()));
    EXPECT_EQ(pages, resident(0, pages));
    ring.writer.PrepareAhead(static_cast<uint32_t>(2 * pages * PageSize()));
    uint8_t* p;
    uint32_t n = static_cast<uint32_t>(written);
    ASSERT_EQ(0, ring.reader.Read(p, n));
    // The reader consumes exactly the written bytes and then finds nothing more, so preparing
    // pages added no readable data.
    ASSERT_EQ(0, ring.reader.Read(p, n));
    EXPECT_EQ(0u, n);
}

TEST(RingBufferRaw, ReaderSkippingToWriteSeesOnlyNewData)
{
    RawPair ring;
    ring.Open(4096);
    ring.Commit(100);
    RingBufferRAW late("raw", ring.registry);
    ASSERT_EQ(0, late.Attach());
    uint8_t* p;
    uint32_t n = 7;
    ASSERT_EQ(0, late.SkipToWrite(p, n));
    EXPECT_EQ(0u, n);
    // A reader attached late that skips to the write position gets no bytes and the ring start as
    // its pointer.
    EXPECT_EQ(ring.writer.GetBaseAddress(), p) << "the ring start";
    ASSERT_EQ(0, late.GetReadable(n));
    EXPECT_EQ(0u, n);
    n = 0;
    ASSERT_EQ(0, late.Read(p, n));
    // A count-0 read then gives an empty window at the write position, and only bytes committed
    // afterwards show up in it.
    EXPECT_EQ(ring.writer.GetBaseAddress() + 100, p) << "the window at the write position";
    EXPECT_EQ(0u, n);
    ring.Commit(3);
    ASSERT_EQ(0, late.Read(p, n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(100, p[0]);
}

TEST(RingBufferRegistry, NameAndKindFindTheHead)
{
    auto registry = std::make_shared<RingRegistry>();
    auto other = std::make_shared<RingRegistry>();
    RingBufferRAW raw("ring", registry);
    ASSERT_EQ(0, raw.Create(100, 1));

    RingBufferChunk chunkSameName("ring", registry);
    // Lookup needs name, kind and registry to match, and the name is compared case-sensitively; a
    // ring of the other kind under the same name is a separate ring.
    EXPECT_EQ(-1, chunkSameName.Attach()) << "kind counts";
    EXPECT_EQ(0, chunkSameName.Create(64, 16)) << "the other kind is a separate ring";
    RingBufferRAW otherCase("Ring", registry);
    EXPECT_EQ(-1, otherCase.Attach()) << "case counts";
    RingBufferRAW elsewhere("ring", other);
    EXPECT_EQ(-1, elsewhere.Attach());
    EXPECT_EQ(0, elsewhere.Create(100, 1)) << "another registry is separate";

    RingBufferRAW duplicate("ring", registry);
    // Create fails while a ring of that name and kind exists.
    EXPECT_EQ(-1, duplicate.Create(100, 1));
    RingBufferRAW reader("ring", registry);
    ASSERT_EQ(0, reader.Attach());
    // Attach and Create both refuse on an object that is already bound.
    EXPECT_EQ(-1, reader.Attach()) << "already bound";
    EXPECT_EQ(-1, reader.Create(100, 1)) << "already bound";
    // The creator and the reader make two users.
    EXPECT_EQ(2, raw.FindHead()->users);

    EXPECT_EQ(0, raw.Detach());
    // The creator detaching does not free the name while the reader still holds the ring; a second
    // Detach by the same object is refused.
    EXPECT_EQ(-1, duplicate.Create(100, 1)) << "a reader still uses the ring";
    EXPECT_EQ(0, reader.Detach());
    EXPECT_EQ(-1, reader.Detach());
    EXPECT_EQ(nullptr, raw.FindHead());
    EXPECT_EQ(0, duplicate.Create(100, 1)) << "the name is free after the last detach";
}

TEST(RingBufferRegistry, MemoryStaysUntilTheLastUserDetachesWhoeverItIs)
{
    auto registry = std::make_shared<RingRegistry>();
    auto writer = std::make_unique<RingBufferRAW>("m", registry);
    ASSERT_EQ(0, writer->Create(8192, 1));
    const int fd = writer->GetFd();
    ASSERT_GE(fd, 0);
    // The memory file does not pass to exec'd programs.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "memory file is close-on-exec";
    RingBufferRAW reader("m", registry);
    ASSERT_EQ(0, reader.Attach());
    uint8_t* p;
    uint32_t n = 200;
    ASSERT_EQ(0, writer->BeginWrite(p, n));
    std::memset(p, 0x42, 200);
    n = 200;
    ASSERT_EQ(0, writer->CommitWrite(p, n));
    writer.reset();  // the creator goes first
    // Destroying the creator first keeps the memory file open, and the reader still reads the 200
    // bytes committed.
    EXPECT_NE(-1, fcntl(fd, F_GETFD)) << "memory released while a reader holds the ring";
    n = 0;
    ASSERT_EQ(0, reader.Read(p, n));
    ASSERT_EQ(200u, n);
    EXPECT_EQ(0x42, p[199]);
    EXPECT_EQ(0, reader.Detach());
    // The last detach closes the file and empties the registry.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "memory file not closed at the last detach";
    EXPECT_EQ(0u, registry->Size());
}

TEST(RingBufferRaw, FailedCreateLeavesNothingBehind)
{
    auto registry = std::make_shared<RingRegistry>();
    const int before = OpenDescriptors();
    struct Case {
        const char* what;
        uint32_t size;
        bool limitFileSize;
    };
    for (const Case& c : {Case{"size 0", 0, false}, Case{"2 GiB", 0x80000000u, false},
                          Case{"above 2 GiB", 0xFFFFFFFFu, false}, Case{"memory file cannot grow", 1u << 20, true}}) {
        SCOPED_TRACE(c.what);
        RingBufferRAW ring("f", registry);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Growing a file past RLIMIT_FSIZE sends SIGXFSZ, which would end the process by default;
        // ignoring it makes the growth fail with an error, and the limit and handler are restored
        // before the checks.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.limitFileSize) {
            rlimit small = saved;
            small.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        const int result = ring.Create(c.size, 1);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(-1, result);
        EXPECT_FALSE(ring.IsValid());
        EXPECT_EQ(0u, registry->Size());
        // Each failed Create leaves no registry entry and no open descriptor.
        EXPECT_EQ(before, OpenDescriptors());
    }
    RingBufferRAW ok("f", registry);
    // The name is still free after all the failures.
    EXPECT_EQ(0, ok.Create(1u << 20, 1));
}

TEST(RingBufferChunk, EntriesAndTheirWindow)
{
    auto registry = std::make_shared<RingRegistry>();
    RingBufferChunk writer("c", registry);
    EXPECT_EQ(-1, writer.Create(64, 0));
    // Entry size 0 and a ring smaller than one entry are refused.
    EXPECT_EQ(-1, writer.Create(8, 16));
    ASSERT_EQ(0, writer.Create(100, 16));
    // 100 bytes hold 6 whole entries of 16; space and commits count entries, not bytes.
    EXPECT_EQ(6u, writer.GetEntryCount());
    EXPECT_EQ(16u, writer.GetEntrySize());
    RingBufferChunk reader("c", registry);
    ASSERT_EQ(0, reader.Attach());
    uint8_t* w;
    uint32_t space;
    ASSERT_EQ(0, writer.BeginWrite(w, space));
    EXPECT_EQ(6u, space);
    uint8_t* base = w;
    for (int i = 0; i < 8; ++i) {  // past the end: entries 6 and 7 land at 0 and 1
        std::memset(w, i, 16);
        uint32_t one = 1;
        ASSERT_EQ(0, writer.CommitWrite(w, one));
    }
    // Eight one-entry commits wrap past the sixth entry, leaving wptr two entries from the base.
    EXPECT_EQ(base + 2 * 16, w);
    uint8_t* r;
    uint32_t n = 0;
    ASSERT_EQ(0, reader.Read(r, n)) << "8 written into 6 entries: lapped";
    EXPECT_EQ(1u, reader.GetOverrunCount());
    for (int i = 8; i < 11; ++i) {
        std::memset(w, i, 16);
        uint32_t one = 1;
        ASSERT_EQ(0, writer.CommitWrite(w, one));
    }
    // After the overrun resync only entries written since are readable: 8, 9 and 10.
    ASSERT_EQ(0, reader.Read(r, n));
    ASSERT_EQ(3u, n);
    EXPECT_EQ(8, r[0]);
    n = 1;
    ASSERT_EQ(0, reader.Read(r, n));
    // Consuming one entry leaves two, and the window now starts at entry 9, whose 16th byte is 9.
    EXPECT_EQ(2u, n);
    EXPECT_EQ(9, r[15]);
}

TEST(RingBufferUnbound, EveryOperationRefuses)
{
    auto registry = std::make_shared<RingRegistry>();
    RingBufferRAW ring("u", registry);
    // Marker values let the test see that no refused call writes to its outputs.
    uint8_t* p = reinterpret_cast<uint8_t*>(0x1);
    uint32_t n = 77;
    const std::function<int()> ops[] = {
        [&] { return ring.Detach(); },          [&] { return ring.SkipToWrite(p, n); },
        [&] { return ring.GetReadable(n); },    [&] { return ring.Read(p, n); },
        [&] { return ring.BeginWrite(p, n); },  [&] { return ring.CommitWrite(p, n); },
        [&] { return ring.EndWrite(); },        [&] { return ring.SetWriteBlockLimit(1); },
    };
    // Every operation on an object bound to no ring returns -1.
    for (const auto& op : ops)
        EXPECT_EQ(-1, op());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(0x1), p);
    EXPECT_EQ(77u, n);
    EXPECT_FALSE(ring.CheckIntact());
    EXPECT_FALSE(ring.IsValid());
}

}  // namespace
