/*
 * Reads a whole regular file through a raw descriptor held by Descriptor, which closes it on every
 * return path. The type is checked with fstat on the opened descriptor rather than on the path, so
 * it is the type of the file actually read.
 */
#include "sdk/foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

RegularFileRead ReadRegularFile(const std::string& path, std::string& text)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once;
    // it is refused below like every other file that is not regular.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0)
        return RegularFileRead::NotOpened;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return RegularFileRead::NotOpened;
    std::string content;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.Get(), chunk, sizeof chunk);
        if (n > 0) {
            content.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return RegularFileRead::ReadFailed;
        }
    }
    // text is replaced only on success; on any failure it keeps the caller's content.
    text = std::move(content);
    return RegularFileRead::Ok;
}
