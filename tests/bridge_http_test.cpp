// The harness's HTTP server parts that decide alone: where a request ends, and whose
// process is on the other end of a connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "peer_uid.h"
#include "request_framing.h"

namespace veltrin::bridge {
namespace {

constexpr std::size_t kHeadCap = 128;
constexpr std::size_t kBodyCap = 32;

const std::string kPost = "POST /invoke HTTP/1.1\r\nHost: h\r\n";

struct FramingCase {
  const char* name;
  std::string bytes;
  Arrival arrival;
  std::size_t end = 0;  // for kWhole
};

const FramingCase kFramingCases[] = {
    {"head alone", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", Arrival::kWhole, 27},
    {"bytes after the request are not its own", "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", Arrival::kWhole, 18},
    {"lines ended by LF alone end no head", "GET / HTTP/1.1\nHost: h\n\n", Arrival::kPartial},
    {"head beyond its cap", "GET /" + std::string(kHeadCap, 'a'), Arrival::kHeadTooLarge},
    {"stated length", kPost + "Content-Length: 5\r\n\r\nhello", Arrival::kWhole, 58},
    {"stated length, any case, spaces around", kPost + "content-length:  5 \r\n\r\nhello", Arrival::kWhole, 60},
    {"stated length not there yet", kPost + "Content-Length: 5\r\n\r\nhell", Arrival::kPartial},
    {"a name with a space before its colon is another header", kPost + "Content-Length : 5\r\n\r\n",
     Arrival::kWhole, 54},
    {"two lengths", kPost + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", Arrival::kBadRequest},
    {"a length that is no number", kPost + "Content-Length: %35\r\n\r\nhello", Arrival::kBadRequest},
    {"a negative length", kPost + "Content-Length: -1\r\n\r\n", Arrival::kBadRequest},
    {"a length beyond the cap", kPost + "Content-Length: 33\r\n\r\n", Arrival::kBodyTooLarge},
    {"a length and chunks", kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", Arrival::kBadRequest},
    {"another coding", kPost + "Transfer-Encoding: gzip\r\n\r\n", Arrival::kBadRequest},
    {"chunks", kPost + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", Arrival::kWhole, 77},
    {"chunks with extensions and a trailer", kPost + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: 1\r\n\r\n",
     Arrival::kWhole, 87},
    {"no last chunk yet", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", Arrival::kPartial},
    {"no end of the trailers yet", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", Arrival::kPartial},
    {"garbage in place of a chunk's end", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX", Arrival::kBadRequest},
    {"garbage in place of a size", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n", Arrival::kBadRequest},
    {"a size line ended by LF alone", kPost + "Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n", Arrival::kBadRequest},
    {"a size with trailing garbage", kPost + "Transfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n", Arrival::kBadRequest},
    {"a trailer line ended by LF alone", kPost + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: 1\n\r\n",
     Arrival::kBadRequest},
    {"one chunk beyond the cap", kPost + "Transfer-Encoding: chunked\r\n\r\n21\r\n", Arrival::kBodyTooLarge},
    {"chunks beyond the cap together",
     kPost + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'a') + "\r\n11\r\n", Arrival::kBodyTooLarge},
    {"a size too long to be one", kPost + "Transfer-Encoding: chunked\r\n\r\n" + std::string(16, '0') + "1\r\n",
     Arrival::kBadRequest},
};

TEST(RequestFraming, FindsWhereARequestEndsOrWhyItCannot) {
  for (const auto& c : kFramingCases) {
    RequestFraming whole(kHeadCap, kBodyCap);
    EXPECT_EQ(whole.look(c.bytes), c.arrival) << c.name;
    if (c.arrival == Arrival::kWhole) {
      EXPECT_EQ(whole.end(), c.end) << c.name;
    }
  }
}

// Bytes come in pieces of any size; parsing goes on where it stopped and reaches the same
// verdict, at the latest with the last byte.
TEST(RequestFraming, ReachesTheSameVerdictByteByByte) {
  for (const auto& c : kFramingCases) {
    RequestFraming framing(kHeadCap, kBodyCap);
    Arrival arrival = Arrival::kPartial;
    for (std::size_t n = 1; n <= c.bytes.size() && arrival == Arrival::kPartial; ++n)
      arrival = framing.look(std::string_view(c.bytes).substr(0, n));
    EXPECT_EQ(arrival, c.arrival) << c.name;
    if (c.arrival == Arrival::kWhole) {
      EXPECT_EQ(framing.end(), c.end) << c.name;
    }
  }
}

TEST(RequestFraming, KnowsWhenTheHeadIsComplete) {
  RequestFraming framing(kHeadCap, kBodyCap);
  const std::string head = kPost + "Content-Length: 5\r\n\r\n";
  EXPECT_EQ(framing.look(head.substr(0, head.size() - 1)), Arrival::kPartial);
  EXPECT_FALSE(framing.head_complete());
  EXPECT_EQ(framing.look(head), Arrival::kPartial);
  EXPECT_TRUE(framing.head_complete());
}

TEST(NamedUser, OnlyASocketStillConnectedAndHeldNamesItsOwner) {
  constexpr uid_t kUser = 1000;
  const struct {
    const char* name;
    PeerSocket peer;
    std::optional<uid_t> named;
  } cases[] = {
      {"connected", {TCP_ESTABLISHED, kUser, 42}, kUser},
      {"connected, root's", {TCP_ESTABLISHED, 0, 42}, 0},
      {"its sending side shut", {TCP_FIN_WAIT2, kUser, 42}, kUser},
      {"its sending side being shut", {TCP_FIN_WAIT1, kUser, 42}, kUser},
      {"closed by its process", {TCP_FIN_WAIT2, 0, 0}, std::nullopt},
      {"closed while its end was being sent", {TCP_FIN_WAIT1, 0, 0}, std::nullopt},
      {"connected but held by no process", {TCP_ESTABLISHED, kUser, 0}, std::nullopt},
      {"gone, waiting out its time", {TCP_TIME_WAIT, 0, 0}, std::nullopt},
      {"a listener on the same port", {TCP_LISTEN, kUser, 42}, std::nullopt},
      {"closing from both sides", {TCP_CLOSING, kUser, 42}, std::nullopt},
      {"done with", {TCP_CLOSE, kUser, 42}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(named_user(c.peer), c.named) << c.name;
}

// A listener on loopback and one accepted connection from `connect_from`, a socket of the
// given family (IPv6 reaches the IPv4 listener through a mapped address).
struct Pair {
  FileDescriptor client;
  FileDescriptor accepted;
};

FileDescriptor loopback_listener(sockaddr_in& addr) {
  FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 4) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return {};
  return listener;
}

FileDescriptor connect_to(const sockaddr_in& to, int family) {
  FileDescriptor client(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (family == AF_INET) {
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return {};
    return client;
  }
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = to.sin_port;
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) != 0) return {};
  return client;
}

TEST(LoopbackPeerUid, NamesTheOwnerOfTheOtherEnd) {
  for (const int family : {AF_INET, AF_INET6}) {
    sockaddr_in addr{};
    const FileDescriptor listener = loopback_listener(addr);
    ASSERT_TRUE(listener);
    const FileDescriptor client = connect_to(addr, family);
    ASSERT_TRUE(client) << family;
    const FileDescriptor accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(loopback_peer_uid(accepted.get()).uid, ::geteuid()) << family;
    // The client's own view: the other end is the listener's accepted socket, also ours.
    EXPECT_EQ(loopback_peer_uid(client.get()).uid, ::geteuid()) << family;
  }
}

TEST(LoopbackPeerUid, NamesAnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  constexpr uid_t kNobody = 65534;
  for (const int family : {AF_INET, AF_INET6}) {
    sockaddr_in addr{};
    const FileDescriptor listener = loopback_listener(addr);
    ASSERT_TRUE(listener);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Connects as nobody and holds the connection until the parent has looked.
      char byte = 0;
      ::close(done[1]);
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      const FileDescriptor client = connect_to(addr, family);
      ::_exit(client && ::read(done[0], &byte, 1) >= 0 ? 0 : 3);
    }
    ::close(done[0]);
    const FileDescriptor accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_EQ(loopback_peer_uid(accepted.get()).uid, kNobody) << family;
    ::close(done[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0) << family;
  }
}

// A client that sent its request and closed at once has left an unowned socket behind, which
// names no one, root least of all; one that only shut its sending side is still there.
TEST(LoopbackPeerUid, AClosedPeerNamesNoOne) {
  for (const int family : {AF_INET, AF_INET6}) {
    sockaddr_in addr{};
    const FileDescriptor listener = loopback_listener(addr);
    ASSERT_TRUE(listener);
    FileDescriptor half = connect_to(addr, family);
    FileDescriptor closed = connect_to(addr, family);
    ASSERT_TRUE(half && closed) << family;
    const FileDescriptor accepted_half(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const FileDescriptor accepted_closed(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_EQ(::shutdown(half.get(), SHUT_WR), 0);
    ASSERT_TRUE(closed.close());
    char byte = 0;
    ASSERT_EQ(::recv(accepted_closed.get(), &byte, 1, 0), 0);  // its end has arrived
    ASSERT_EQ(::recv(accepted_half.get(), &byte, 1, 0), 0);
    const PeerLookup gone = loopback_peer_uid(accepted_closed.get());
    EXPECT_EQ(gone.uid, std::nullopt) << family;
    EXPECT_EQ(gone.failure, "") << family;
    EXPECT_EQ(loopback_peer_uid(accepted_half.get()).uid, ::geteuid()) << family;
  }
}

// Out of descriptors, a look-up that needs one says it could not look instead of naming no
// one; the one that kept its socket from the start still answers.
TEST(LoopbackPeerUid, OutOfDescriptorsSaysItCouldNotLook) {
  sockaddr_in addr{};
  const FileDescriptor listener = loopback_listener(addr);
  ASSERT_TRUE(listener);
  const FileDescriptor client = connect_to(addr, AF_INET);
  ASSERT_TRUE(client);
  const FileDescriptor accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  PeerOwners kept;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit few{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(2);
    while (::dup(0) >= 0) {
    }
    const PeerLookup fresh = loopback_peer_uid(accepted.get());
    if (fresh.uid || fresh.failure.find("no socket to ask the kernel") != 0) ::_exit(3);
    const PeerLookup reserved = kept.owner_of(accepted.get());
    ::_exit(reserved.failure.empty() && reserved.uid == ::geteuid() ? 0 : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: the fresh look-up, 4: the kept one";
}

TEST(LoopbackPeerUid, FindsNothingForWhatIsNoConnection) {
  EXPECT_EQ(loopback_peer_uid(-1).uid, std::nullopt);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(loopback_peer_uid(fds[0]).uid, std::nullopt);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace veltrin::bridge
