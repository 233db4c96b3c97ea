/*
 * Finds the user behind the far end of a TCP connection by asking the Linux kernel, over a
 * socket-diagnostics netlink socket, about exactly one socket named by its address pair.
 * owner_of(int) takes the pair from the connected socket, and owner_of(pair) swaps it so the
 * question names the peer's own socket. ask sends one request and reads until the answer with its
 * sequence number comes, and named_user turns that answer into a user id. A PeerOwners object
 * holds the netlink socket, the sequence counter and the kept result of a one-time check on the
 * server's listener, which each look-up consults first.
 */
#include "peer_uid.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace veltrin::bridge {
namespace {

// Joins a label with the system's text for the error number, as what plus ": " plus
// strerror(error).
std::string system_failure(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// The kernel's id of the socket whose own address is `of` and whose remote one is `toward`.
bool fill_id(const sockaddr_storage& of, const sockaddr_storage& toward, inet_diag_req_v2& req) {
  // Mixed families, or a family other than IPv4 or IPv6, give false, which ask reports as no such
  // socket without asking the kernel.
  if (of.ss_family != toward.ss_family) return false;
  req.sdiag_family = static_cast<std::uint8_t>(of.ss_family);
  if (of.ss_family == AF_INET) {
    const auto& own = reinterpret_cast<const sockaddr_in&>(of);
    const auto& other = reinterpret_cast<const sockaddr_in&>(toward);
    // Ports and addresses are copied as they stand in the sockaddr, in network byte order.
    req.id.idiag_sport = own.sin_port;
    req.id.idiag_dport = other.sin_port;
    req.id.idiag_src[0] = own.sin_addr.s_addr;
    req.id.idiag_dst[0] = other.sin_addr.s_addr;
    return true;
  }
  if (of.ss_family == AF_INET6) {
    // An IPv4 pair mapped into IPv6 is looked up among the IPv4 sockets by the kernel.
    const auto& own = reinterpret_cast<const sockaddr_in6&>(of);
    const auto& other = reinterpret_cast<const sockaddr_in6&>(toward);
    req.id.idiag_sport = own.sin6_port;
    req.id.idiag_dport = other.sin6_port;
    // The 16-byte IPv6 address fills all four 32-bit words of each address field.
    std::memcpy(req.id.idiag_src, own.sin6_addr.s6_addr, sizeof req.id.idiag_src);
    std::memcpy(req.id.idiag_dst, other.sin6_addr.s6_addr, sizeof req.id.idiag_dst);
    return true;
  }
  return false;
}

// The kernel answers a socket-diagnostics question within its send: nothing here waits.
int diag_socket() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

// kNotAsked means no answer was had, so the question may be asked again later; kKernelError means
// the kernel answered with an error other than ENOENT.
struct Reply {
  enum class Kind { kFound, kNoSuchSocket, kKernelError, kNotAsked };
  Kind kind = Kind::kNotAsked;
  PeerSocket found;
  std::string failure;  // for kKernelError and kNotAsked
};

// Asks the kernel about the one socket whose own address is `of` and remote one `toward`.
Reply ask(int netlink, std::uint32_t sequence, std::uint8_t protocol, const sockaddr_storage& of,
          const sockaddr_storage& toward) {
  // Header and request go out as one message; zero-initialising it leaves the interface and unused
  // address words at zero.
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } question{};
  if (!fill_id(of, toward, question.req)) return {Reply::Kind::kNoSuchSocket, {}, {}};
  question.head.nlmsg_len = sizeof question;
  question.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // NLM_F_REQUEST without a dump flag asks for the one socket that matches exactly, not for a
  // listing.
  question.head.nlmsg_flags = NLM_F_REQUEST;
  question.head.nlmsg_seq = sequence;
  question.req.sdiag_protocol = protocol;
  // Every state bit is set, so a peer in FIN_WAIT or TIME_WAIT is still found and named_user
  // decides whether it names anyone.
  question.req.idiag_states = ~0U;
  // Both cookie halves set to no-cookie make the kernel match on addresses and ports alone.
  question.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  question.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // A zeroed netlink address, port id 0, sends the question to the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &question, sizeof question, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return {Reply::Kind::kNotAsked, {}, system_failure("the kernel could not be asked", errno)};
  // Answers to earlier questions that were given up on may still wait ahead of this one.
  for (;;) {
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t got = ::recv(netlink, buffer, sizeof buffer, 0);
    // An interrupted read is retried; any other failure, including EAGAIN when this non-blocking
    // socket has nothing queued, gives kNotAsked.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {Reply::Kind::kNotAsked, {}, system_failure("the kernel did not answer", errno)};
    auto left = static_cast<unsigned>(got);
    for (auto* head = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(head, left); head = NLMSG_NEXT(head, left)) {
      // Messages with another sequence number answer an earlier question and are passed over; a
      // read holding nothing for this one leads to another read.
      if (head->nlmsg_seq != sequence) continue;
      if (head->nlmsg_type == NLMSG_ERROR) {
        // The kernel stores the error negated; ENOENT means no socket matched.
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(head))->error;
        if (error == ENOENT) return {Reply::Kind::kNoSuchSocket, {}, {}};
        return {Reply::Kind::kKernelError, {}, system_failure("the kernel could not look", error)};
      }
      // A reply too short to hold an inet_diag_msg is passed over rather than read.
      if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY && head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
        return {Reply::Kind::kFound, {found->idiag_state, found->idiag_uid, found->idiag_inode}, {}};
      }
    }
  }
}

}  // namespace

std::optional<uid_t> named_user(const PeerSocket& peer) {
  const bool connected =
      peer.state == TCP_ESTABLISHED || peer.state == TCP_FIN_WAIT1 || peer.state == TCP_FIN_WAIT2;
  // A peer in CLOSE_WAIT or TIME_WAIT, or with inode 0 after its process closed it, gives nothing,
  // though its uid may read 0.
  if (!connected || peer.inode == 0) return std::nullopt;
  return peer.uid;
}

std::optional<AddressPair> address_pair(int sock) {
  AddressPair pair;
  socklen_t own_len = sizeof pair.own;
  socklen_t peer_len = sizeof pair.peer;
  // getpeername fails on a socket that is not connected, so a listening or unconnected socket
  // gives nothing.
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&pair.own), &own_len) != 0 ||
      ::getpeername(sock, reinterpret_cast<sockaddr*>(&pair.peer), &peer_len) != 0 ||
      pair.own.ss_family != pair.peer.ss_family || (pair.own.ss_family != AF_INET && pair.own.ss_family != AF_INET6))
    return std::nullopt;
  return pair;
}

PeerOwners::PeerOwners(int listener, std::uint8_t protocol)
    : netlink_(diag_socket()), listener_(listener), protocol_(protocol) {
  // The check's returned text is dropped here; its outcome stays in listener_checked_ and unable_
  // for owner_of.
  if (netlink_) check_listener();
}

std::string PeerOwners::check_listener() {
  // Without a listener, or after the kernel has answered once, the kept reason is returned, empty
  // when the listener was found.
  if (listener_ < 0 || listener_checked_) return unable_;
  sockaddr_storage own{};
  socklen_t len = sizeof own;
  // A failed getsockname is not remembered, so the next look-up tries again.
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&own), &len) != 0)
    return system_failure("the listening socket has no address", errno);
  // A listening socket has no remote end, so the remote address asked about is the all-zero one of
  // the same family.
  sockaddr_storage anyone{};
  anyone.ss_family = own.ss_family;
  const Reply reply = ask(netlink_.get(), ++sequence_, protocol_, own, anyone);
  if (reply.kind == Reply::Kind::kNotAsked) return reply.failure;  // asked again at the next look-up
  listener_checked_ = true;
  // The kernel not finding even the listener means it cannot look up this protocol, so every later
  // look-up reports this reason.
  if (reply.kind == Reply::Kind::kNoSuchSocket)
    unable_ = system_failure("the kernel could not find the listening socket", ENOENT);
  else if (reply.kind == Reply::Kind::kKernelError)
    unable_ = reply.failure;
  return unable_;
}

PeerLookup PeerOwners::owner_of(int sock) {
  const auto pair = address_pair(sock);
  if (!pair) return {};  // no TCP connection, so no one to name
  return owner_of(*pair);
}

PeerLookup PeerOwners::owner_of(const AddressPair& pair) {
  // A netlink socket that could not be opened earlier, for instance when descriptors ran out, is
  // tried again here.
  if (!netlink_) netlink_.reset(diag_socket());
  if (!netlink_) return {std::nullopt, system_failure("no socket to ask the kernel", errno)};
  if (std::string unable = check_listener(); !unable.empty()) return {std::nullopt, std::move(unable)};
  // The peer's socket: its own address is our peer address, its remote one ours.
  const Reply reply = ask(netlink_.get(), ++sequence_, protocol_, pair.peer, pair.own);
  switch (reply.kind) {
    case Reply::Kind::kFound:
      // A socket found but naming no one, such as a closed or TIME_WAIT peer, gives an empty uid
      // with no failure.
      return {named_user(reply.found), {}};
    case Reply::Kind::kNoSuchSocket:
      return {};  // the peer is gone
    case Reply::Kind::kKernelError:
    case Reply::Kind::kNotAsked:
      break;
  }
  // Errors give no uid and a reason in failure, so callers can tell not knowing apart from nobody.
  return {std::nullopt, reply.failure};
}

PeerLookup loopback_peer_uid(int sock) {
  // No listener is passed, so nothing is checked ahead and a fresh netlink socket serves this one
  // look-up.
  PeerOwners owners;
  return owners.owner_of(sock);
}

}  // namespace veltrin::bridge
