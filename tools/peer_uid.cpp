#include "peer_uid.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace veltrin::bridge {
namespace {

// An address as the kernel prints it in those tables: each 32-bit word of the address as
// it lies in memory, in hexadecimal, then the port.
std::string table_address(const std::uint32_t* words, std::size_t count, std::uint16_t port_be) {
  std::string text;
  std::array<char, 9> word{};
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(word.data(), word.size(), "%08X", words[i]);
    text += word.data();
  }
  std::array<char, 6> port{};
  std::snprintf(port.data(), port.size(), ":%04X", ntohs(port_be));
  return text + port.data();
}

// The address's spelling in /proc/net/tcp (IPv4 only) and in /proc/net/tcp6 (IPv4 mapped
// into IPv6).
struct Spellings {
  std::string v4;
  std::string v6;
};

std::optional<Spellings> spellings(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    const std::uint32_t mapped[4] = {0, 0, htonl(0xffff), in.sin_addr.s_addr};
    return Spellings{table_address(&in.sin_addr.s_addr, 1, in.sin_port), table_address(mapped, 4, in.sin_port)};
  }
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    std::uint32_t words[4];
    std::memcpy(words, in6.sin6_addr.s6_addr, sizeof words);
    // An IPv4 address seen through an IPv6 socket: its owner may sit in either table.
    const std::string v4 = IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) ? table_address(&words[3], 1, in6.sin6_port) : "";
    return Spellings{v4, table_address(words, 4, in6.sin6_port)};
  }
  return std::nullopt;
}

constexpr std::string_view kTimeWait = "06";  // such entries have lost their owner

std::optional<uid_t> find_owner(const char* table, const std::string& local, const std::string& remote) {
  if (local.empty() || remote.empty()) return std::nullopt;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    if (line.find(local) == std::string::npos) continue;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, own, other, state, queues, timer, retransmits;
    uid_t uid = 0;
    if (!(fields >> slot >> own >> other >> state) || own != local || other != remote || state == kTimeWait)
      continue;
    if (fields >> queues >> timer >> retransmits >> uid) return uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(int sock) {
  sockaddr_storage ours{};
  sockaddr_storage peer{};
  socklen_t ours_len = sizeof ours;
  socklen_t peer_len = sizeof peer;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
      ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return std::nullopt;
  const auto own_side = spellings(ours);
  const auto peer_side = spellings(peer);
  if (!own_side || !peer_side) return std::nullopt;
  if (auto uid = find_owner("/proc/net/tcp", peer_side->v4, own_side->v4)) return uid;
  return find_owner("/proc/net/tcp6", peer_side->v6, own_side->v6);
}

}  // namespace veltrin::bridge
