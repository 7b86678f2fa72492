#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/stream/RingBufHead.h"

// The rings of one network engine, found by name (exact bytes) and kind.
// Look-ups, registration, the user counts and removal are serialised here, so
// the last detach releases a ring's memory exactly once.
class RingRegistry {
public:
    // The first head of this name and kind, or null.
    std::shared_ptr<RingBufHead> Find(const std::string& name, uint32_t kind) const;
    // Appends head unless one of its name and kind is registered; true when added.
    bool AddUnique(const std::shared_ptr<RingBufHead>& head);
    // Appends head without looking.
    void Add(const std::shared_ptr<RingBufHead>& head);
    // Finds the head and counts one more user; null when none is registered.
    std::shared_ptr<RingBufHead> AddUser(const std::string& name, uint32_t kind);
    // Counts one user less. At zero the head leaves the registry and its
    // memory is handed back (to be released outside the lock). False when
    // head is no longer registered.
    bool RemoveUser(const std::shared_ptr<RingBufHead>& head, std::unique_ptr<RingMemory>& released);
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RingBufHead>> heads_;
};
