/*
 * Converts addresses between text and numbers, compares them, checks a device address against the
 * host's cards and probes TCP reachability. The strict parsers behind IpStringToInt and
 * MacStringToInt give host-order numbers, first octet in the top byte, unlike the network-order
 * values in NetworkConfig; IntToIpString reverses IpStringToInt. Lenient per-octet parsing backs
 * IpStringsEqual and FindNicIpConflict. ProbeTcpReachability starts a non-blocking connect per
 * distinct address and polls until each finishes or the deadline passes; IsTcpReachable wraps it
 * for one address.
 */
#include "product/NetworkHelpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "core/TLLogMessage.h"
#include "product/NetworkConfig.h"

namespace GenTLCore::Virel {

namespace {

// Always at least one part: "" gives one empty part, "1..2" gives "1", "", "2", and a trailing
// separator gives an empty last part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// These values end up in registers and forced network configurations, so
// a part out of range or any stray character makes the whole text invalid.
bool ParseStrictIpv4(const std::string& text, uint32_t& value) {
  const std::vector<std::string> parts = Split(text, '.');
  // Exactly four parts, so "1.2.3" and "1.2.3.4." fail.
  if (parts.size() != 4) return false;
  value = 0;
  for (const std::string& part : parts) {
    // At most three digits keep number below 1000 before the range check; leading zeros pass,
    // "010" is 10.
    if (part.empty() || part.size() > 3) return false;
    uint32_t number = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number > 255) return false;
    value = (value << 8) | number;
  }
  return true;
}

bool ParseStrictMac(const std::string& text, uint64_t& value) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != 6) return false;
  value = 0;
  for (const std::string& part : parts) {
    // Two hex digits of either case each, so "0:1A:2B:3C:4D:5E" fails.
    if (part.size() != 2) return false;
    const int high = HexDigit(part[0]);
    const int low = HexDigit(part[1]);
    if (high < 0 || low < 0) return false;
    // Forty-eight bits in the low end: "00:1A:2B:3C:4D:5E" gives 0x001A2B3C4D5E.
    value = (value << 8) | static_cast<uint64_t>(high * 16 + low);
  }
  return true;
}

// One part read as strtol does: leading blanks and a sign, digits up to the
// first other character.
bool ParseLenientPart(const std::string& part, int32_t& number) {
  const char* begin = part.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  // No digits or overflow fail; trailing text does not, so " 12abc" gives 12 and parts outside
  // 0..255 still pass.
  if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  number = static_cast<int32_t>(value);
  return true;
}

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

uint32_t IpStringToInt(const std::string& text) {
  // Empty text gives 0 without a log line; other invalid text is logged first.
  if (text.empty()) return 0;
  uint32_t value = 0;
  if (ParseStrictIpv4(text, value)) return value;
  QTL_LOG("Interface", LogLevelDebug) << "IpStringToInt: \"" << text
                                      << "\" is not a valid IPv4 address, defaulting to 0.0.0.0" << std::endl;
  return 0;
}

uint64_t MacStringToInt(const std::string& text) {
  if (text.empty()) return 0;
  uint64_t value = 0;
  if (ParseStrictMac(text, value)) return value;
  QTL_LOG("Interface", LogLevelDebug) << "MacStringToInt: \"" << text
                                      << "\" is not a valid MAC address, defaulting to 00:00:00:00:00:00"
                                      << std::endl;
  return 0;
}

std::string IntToIpString(uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

bool IpStringToOctets(const std::string& text, std::array<int32_t, 4>& octets) {
  const std::vector<std::string> parts = Split(text, '.');
  if (parts.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!ParseLenientPart(parts[i], octets[i])) return false;
  return true;
}

bool IpStringsEqual(const std::string& a, const std::string& b) {
  std::array<int32_t, 4> left{};
  std::array<int32_t, 4> right{};
  // Both must parse; a text that does not is unequal even to itself.
  return IpStringToOctets(a, left) && IpStringToOctets(b, right) && left == right;
}

bool FindNicIpConflict(const std::string& deviceIp, const std::vector<network_interface>& cards) {
  for (const network_interface& card : cards) {
    for (const ipv4_address& address : card.GetAddresses()) {
      const std::string text = address.GetAddressText();
      if (!IpStringsEqual(text, deviceIp)) continue;
      QTL_LOG("Interface", LogLevelDebug) << "Device " << deviceIp << " ip conflicts with NIC ip:" << text
                                          << std::endl;
      return true;
    }
  }
  return false;
}

ReachabilityMap ProbeTcpReachability(const std::vector<std::string>& addresses, uint16_t port, int timeoutMs) {
  ReachabilityMap result;
  if (addresses.empty()) return result;

  struct Pending {
    std::string text;
    int fd;
  };
  std::vector<Pending> pending;
  for (const std::string& text : addresses) {
    // Duplicate addresses are probed once.
    if (result.count(text) != 0) continue;
    // Every distinct address gets an entry, false until a connect succeeds; unparsable ones stay
    // false.
    result[text] = false;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &destination.sin_addr) != 1) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      const int error = errno;
      QTL_LOG("Interface", LogLevelDebug) << text << ": reachability probe failed to create socket, error code "
                                          << error << std::endl;
      continue;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0) {
      result[text] = true;
      CloseSocket(fd);
    } else if (errno == EINPROGRESS) {
      pending.push_back({text, fd});
    } else {
      CloseSocket(fd);
    }
  }

  // poll, unlike select, takes descriptors of any number.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // Rebuilt each round because pending shrinks.
  std::vector<pollfd> fds;
  while (!pending.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    fds.clear();
    for (const Pending& p : pending) fds.push_back({p.fd, POLLOUT, 0});
    // Round up so that the last round does not spin on a 0 ms wait.
    const int wait = static_cast<int>(remaining < INT_MAX ? remaining + 1 : INT_MAX);
    const int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      QTL_LOG("Interface", LogLevelDebug) << "reachability probe poll() failed with error code " << error
                                          << std::endl;
      break;
    }
    if (ready == 0) continue;  // the deadline check above ends the loop
    std::vector<Pending> still;
    for (size_t i = 0; i < pending.size(); ++i) {
      // fds was built from pending in the same order, so index i names the same socket in both.
      if (fds[i].revents == 0) {
        still.push_back(pending[i]);
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      // SO_ERROR holds the connect outcome; a refused or unreachable connect leaves false.
      const bool ok = ::getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      result[pending[i].text] = ok;
      CloseSocket(pending[i].fd);
    }
    pending.swap(still);
  }
  // Sockets unresolved at the deadline close with their entry still false.
  for (const Pending& p : pending) CloseSocket(p.fd);
  return result;
}

bool IsTcpReachable(const std::string& address, uint16_t port, int timeoutMs) {
  // timeoutMs bounds the whole probe, not each attempt.
  const ReachabilityMap result = ProbeTcpReachability({address}, port, timeoutMs);
  const auto found = result.find(address);
  return found != result.end() && found->second;
}

}  // namespace GenTLCore::Virel
