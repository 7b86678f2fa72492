#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

// A block of zeroed bytes whose memory goes back to the system when the
// block is released. Blocks as large as scans (kMappedFrom bytes and more)
// are mapped on their own, with their pages backed at once, and unmapped at
// release: from the C library's heap they would come, once its mapping
// threshold has risen (glibc raises it with every large block freed), from
// its arenas, which keep them after free, so a process that opens and closes
// streams would keep growing. Smaller blocks stay on the heap.
//
// Header-only: the GenTL framework uses it too.
class PageBlock {
public:
    static constexpr size_t kMappedFrom = size_t{1} << 20;

    PageBlock() noexcept = default;
    // std::bad_alloc when there is no memory for it.
    explicit PageBlock(size_t size)
    {
        if (size == 0)
            return;
        if (size > static_cast<size_t>(PTRDIFF_MAX))
            throw std::bad_alloc();
        void* memory = nullptr;
        if (size >= kMappedFrom) {
            memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (memory == MAP_FAILED)
                throw std::bad_alloc();
        } else {
            memory = std::calloc(size, 1);
            if (memory == nullptr)
                throw std::bad_alloc();
        }
        data_ = static_cast<uint8_t*>(memory);
        size_ = size;
    }
    PageBlock(PageBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    PageBlock& operator=(PageBlock&& other) noexcept
    {
        if (this != &other) {
            Release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    ~PageBlock() { Release(); }

    uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    void Release() noexcept
    {
        if (data_ == nullptr)
            return;
        if (size_ >= kMappedFrom)
            munmap(data_, size_);
        else
            std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
