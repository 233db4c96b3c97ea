#pragma once
// Who is on the other end of a loopback TCP connection: the kernel lists every TCP socket of
// this network namespace, with its owner, in /proc/net/tcp and /proc/net/tcp6. The peer's
// socket is the one whose own address is our peer address and whose remote address is ours.
#include <sys/types.h>

#include <optional>

namespace veltrin::bridge {

// The uid owning the peer's socket of the connected socket `sock`; nullopt when the peer's
// socket is not listed (another namespace, or already closed).
std::optional<uid_t> loopback_peer_uid(int sock);

}  // namespace veltrin::bridge
