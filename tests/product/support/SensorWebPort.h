#pragma once
// A sensor's web server for the reachability probe of discovery: accepts
// connections on port 80 of one address of a network namespace; Drain()
// accepts and closes what came in.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tools/sensor-emulator/NetNamespace.h"

namespace QtlProductTest {

class Port80 {
 public:
  Port80(const NetNamespace& ns, const std::string& address) {
    ns.Run([&] {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(80);
      inet_pton(AF_INET, address.c_str(), &a.sin_addr);
      const int on = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    });
  }
  ~Port80() {
    if (fd_ >= 0) ::close(fd_);
  }
  Port80(const Port80&) = delete;
  Port80& operator=(const Port80&) = delete;
  bool Ok() const { return ok_; }
  void Drain() {
    for (int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0;
         c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC))
      ::close(c);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace QtlProductTest
