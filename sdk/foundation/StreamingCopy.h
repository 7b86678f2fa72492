#pragma once

#include <cstddef>
#include <cstdint>

// Copies n bytes with stores that bypass the caches where the processor has
// them, for blocks of a scan that are read again only after they have left
// the caches anyway (a frame, a consumer's buffer): filling the caches with
// them would only cost a read of each destination line before it is
// written. Blocks under a page are copied as usual. The bytes are in memory
// before anything written after the call, such as the hand-over of the block
// to another thread.
void CopyStreaming(uint8_t* to, const uint8_t* from, size_t n);

// Which stores the copy uses on this processor: 64 (whole cache lines from
// 512-bit registers), 16 (128-bit registers) or 0 (plain memcpy).
int CopyStreamingWidth();

// The copy with the stores of the given width (64, 16 or 0), for tests and
// benchmarks; false, copying nothing, when the processor has no such stores.
bool CopyStreamingWithWidth(int width, uint8_t* to, const uint8_t* from, size_t n);
