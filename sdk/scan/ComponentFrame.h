#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/scan/ScanComponents.h"

// A data pointer with a 64-bit value and a list of components that belong to
// it.
class ComponentFrame {
public:
    using List = std::vector<std::shared_ptr<ComponentBase>>;

    ComponentFrame(void* pointer, uint64_t value) : pointer_(pointer), value_(value) {}
    ComponentFrame(void* pointer, uint64_t value, const List& list) : pointer_(pointer), value_(value), list_(list) {}

    void* GetPointer() const { return pointer_; }
    uint64_t GetValue() const { return value_; }
    List GetList() const { return list_; }
    void Append(std::shared_ptr<ComponentBase> component) { list_.push_back(std::move(component)); }

private:
    void* pointer_;
    uint64_t value_;
    List list_;
};
