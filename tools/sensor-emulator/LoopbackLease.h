#pragma once

#include <string>
#include <vector>

// Hands out loopback addresses 127.0.0.2 .. 127.0.0.254 for emulated sensors,
// which listen on the sensor's fixed ports: each address is held through a
// lock file in /tmp for as long as the lease lives, so test processes that
// ctest (or several checkouts) run at once never share an address.
class LoopbackLease {
public:
    // Takes count free addresses; Ok() is false when too few are free.
    explicit LoopbackLease(int count = 1);
    ~LoopbackLease();
    LoopbackLease(const LoopbackLease&) = delete;
    LoopbackLease& operator=(const LoopbackLease&) = delete;

    bool Ok() const { return !addresses_.empty(); }
    // The i-th leased address as text, e.g. "127.0.0.7".
    const std::string& Address(int i = 0) const { return addresses_.at(i); }
    const std::vector<std::string>& Addresses() const { return addresses_; }

private:
    std::vector<int> fds_;
    std::vector<std::string> addresses_;
};
