#include "peer_uid.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace veltrin::bridge {
namespace {

std::string system_failure(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// The kernel's socket id of the peer: its own address is our peer address, its remote one ours.
bool fill_id(int sock, inet_diag_req_v2& req) {
  sockaddr_storage ours{};
  sockaddr_storage peer{};
  socklen_t ours_len = sizeof ours;
  socklen_t peer_len = sizeof peer;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
      ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || ours.ss_family != peer.ss_family)
    return false;
  req.sdiag_family = static_cast<std::uint8_t>(ours.ss_family);
  if (ours.ss_family == AF_INET) {
    const auto& own = reinterpret_cast<const sockaddr_in&>(ours);
    const auto& other = reinterpret_cast<const sockaddr_in&>(peer);
    req.id.idiag_sport = other.sin_port;
    req.id.idiag_dport = own.sin_port;
    req.id.idiag_src[0] = other.sin_addr.s_addr;
    req.id.idiag_dst[0] = own.sin_addr.s_addr;
    return true;
  }
  if (ours.ss_family == AF_INET6) {
    // An IPv4 pair mapped into IPv6 is looked up among the IPv4 sockets by the kernel.
    const auto& own = reinterpret_cast<const sockaddr_in6&>(ours);
    const auto& other = reinterpret_cast<const sockaddr_in6&>(peer);
    req.id.idiag_sport = other.sin6_port;
    req.id.idiag_dport = own.sin6_port;
    std::memcpy(req.id.idiag_src, other.sin6_addr.s6_addr, sizeof req.id.idiag_src);
    std::memcpy(req.id.idiag_dst, own.sin6_addr.s6_addr, sizeof req.id.idiag_dst);
    return true;
  }
  return false;
}

// The kernel answers a socket-diagnostics question within its send: nothing here waits.
int diag_socket() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

}  // namespace

std::optional<uid_t> named_user(const PeerSocket& peer) {
  const bool connected =
      peer.state == TCP_ESTABLISHED || peer.state == TCP_FIN_WAIT1 || peer.state == TCP_FIN_WAIT2;
  if (!connected || peer.inode == 0) return std::nullopt;
  return peer.uid;
}

PeerOwners::PeerOwners() : netlink_(diag_socket()) {}

PeerLookup PeerOwners::owner_of(int sock) {
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } question{};
  if (!fill_id(sock, question.req)) return {};  // no TCP connection, so no one to name
  if (!netlink_) netlink_.reset(diag_socket());
  if (!netlink_) return {std::nullopt, system_failure("no socket to ask the kernel", errno)};
  question.head.nlmsg_len = sizeof question;
  question.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  question.head.nlmsg_flags = NLM_F_REQUEST;
  question.head.nlmsg_seq = ++sequence_;
  question.req.sdiag_protocol = IPPROTO_TCP;
  question.req.idiag_states = ~0U;
  question.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  question.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink_.get(), &question, sizeof question, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return {std::nullopt, system_failure("the kernel could not be asked", errno)};
  // Answers to earlier questions that were given up on may still wait ahead of this one.
  for (;;) {
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t got = ::recv(netlink_.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {std::nullopt, system_failure("the kernel did not answer", errno)};
    auto left = static_cast<unsigned>(got);
    for (auto* head = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(head, left); head = NLMSG_NEXT(head, left)) {
      if (head->nlmsg_seq != sequence_) continue;
      if (head->nlmsg_type == NLMSG_ERROR) {
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(head))->error;
        if (error == ENOENT) return {};  // no such socket: the peer is gone
        return {std::nullopt, system_failure("the kernel could not look", error)};
      }
      if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
        return {named_user({found->idiag_state, found->idiag_uid, found->idiag_inode}), {}};
      }
    }
  }
}

PeerLookup loopback_peer_uid(int sock) {
  PeerOwners owners;
  return owners.owner_of(sock);
}

}  // namespace veltrin::bridge
