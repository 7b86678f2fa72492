/*
 * Keeps the registered ring heads in one vector behind a single mutex and matches them by kind and
 * exact name. AddUser and RemoveUser count users on the shared head. The removal that brings the
 * count to zero or below drops the head, moves its memory out through released and nulls base, so
 * the caller frees the memory after the lock is gone. Add skips the duplicate check, so it can
 * register a second head of the same name and kind.
 */
#include "sdk/stream/RingRegistry.h"

#include <algorithm>

std::shared_ptr<RingBufHead> RingRegistry::Find(const std::string& name, uint32_t kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& head : heads_) {
        if (head->kind == kind && head->name == name)
            return head;
    }
    return nullptr;
}

bool RingRegistry::AddUnique(const std::shared_ptr<RingBufHead>& head)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& h : heads_) {
        if (h->kind == head->kind && h->name == head->name)
            return false;
    }
    heads_.push_back(head);
    return true;
}

void RingRegistry::Add(const std::shared_ptr<RingBufHead>& head)
{
    std::lock_guard<std::mutex> lock(mutex_);
    heads_.push_back(head);
}

std::shared_ptr<RingBufHead> RingRegistry::AddUser(const std::string& name, uint32_t kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& head : heads_) {
        if (head->kind == kind && head->name == name) {
            ++head->users;
            return head;
        }
    }
    return nullptr;
}

bool RingRegistry::RemoveUser(const std::shared_ptr<RingBufHead>& head, std::unique_ptr<RingMemory>& released)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A head that was never registered or was already removed returns false before its count is
    // touched, so a repeated detach cannot count down twice.
    if (std::find(heads_.begin(), heads_.end(), head) == heads_.end())
        return false;
    if (--head->users <= 0) {
        // std::remove drops every copy of this pointer, including one that Add pushed twice.
        heads_.erase(std::remove(heads_.begin(), heads_.end(), head), heads_.end());
        released = std::move(head->memory);
        head->base = nullptr;
    }
    return true;
}

size_t RingRegistry::Size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_.size();
}
