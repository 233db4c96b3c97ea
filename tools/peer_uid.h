#pragma once
// Who is on the other end of a loopback TCP connection: the kernel is asked for the peer's
// socket alone, by its address pair (a socket-diagnostics netlink query, as `ss` makes it),
// and tells its state, its owner and whether a process still holds it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/file_descriptor.h"

namespace veltrin::bridge {

// What the kernel tells of one TCP socket.
struct PeerSocket {
  std::uint8_t state = 0;  // TCP_ESTABLISHED, TCP_FIN_WAIT2, ...
  uid_t uid = 0;
  std::uint64_t inode = 0;  // 0 once no process holds the socket
};

// The user a peer socket names: only a socket still connected (a client that has shut its
// sending side, FIN_WAIT1/2, is too) and still held by a process. A socket its process has
// closed lingers with no inode and uid 0, and a TIME_WAIT one has no owner at all.
std::optional<uid_t> named_user(const PeerSocket& peer);

struct PeerLookup {
  std::optional<uid_t> uid;  // by named_user; nothing when the peer's socket names no one
  std::string failure;       // not empty: the question could not be asked, so nothing is known
};

// The two ends of a TCP connection as one of them sees them.
struct AddressPair {
  sockaddr_storage own{};
  sockaddr_storage peer{};
};

// Nothing when `sock` is no connection over IPv4 or IPv6.
std::optional<AddressPair> address_pair(int sock);

// Keeps its netlink socket from the start, so a look-up needs no descriptor when there are
// none left. The socket does not block: the kernel answers within the send.
class PeerOwners {
 public:
  // A kernel without a socket-diagnostics handler for `protocol` answers every question as it
  // answers one about a socket that is not there. So the server's own `listener` is asked
  // about at once: if the kernel cannot find even that, every look-up fails, saying why.
  // With no listener (-1) nothing is asked ahead.
  explicit PeerOwners(int listener = -1, std::uint8_t protocol = IPPROTO_TCP);
  // The peer of the connected socket `sock`.
  PeerLookup owner_of(int sock);
  // The peer at the other end of `pair`, which may have gone since the pair was taken.
  PeerLookup owner_of(const AddressPair& pair);

 private:
  // Empty once the kernel has found the listener.
  std::string check_listener();

  FileDescriptor netlink_;
  int listener_;
  std::uint8_t protocol_;
  std::uint32_t sequence_ = 0;
  bool listener_checked_ = false;
  std::string unable_;  // why the kernel cannot tell of any socket, once known
};

// One look-up on a netlink socket of its own.
PeerLookup loopback_peer_uid(int sock);

}  // namespace veltrin::bridge
