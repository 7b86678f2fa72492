#include "tools/sensor-emulator/LoopbackLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

LoopbackLease::LoopbackLease(int count)
{
    for (int host = 2; host <= 254 && static_cast<int>(addresses_.size()) < count; ++host) {
        const std::string path = "/tmp/qtl-loopback-127.0.0." + std::to_string(host) + ".lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        fds_.push_back(fd);
        addresses_.push_back("127.0.0." + std::to_string(host));
    }
    // All or nothing: when too few could be claimed, every lock taken is released and the lease is
    // empty.
    if (static_cast<int>(addresses_.size()) < count) {
        for (int fd : fds_) ::close(fd);
        fds_.clear();
        addresses_.clear();
    }
}

LoopbackLease::~LoopbackLease()
{
    for (int fd : fds_) ::close(fd);
}
