// The harness's HTTP server parts that decide alone: where a request ends, which header lines
// its parser never sees, and whose process is on the other end of a connection; and what the
// server answers when it cannot tell.
#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "bridge_server.h"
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

// The server's parser never sees a Range header: every line it would read as one is taken out
// of the head, and nothing else is.
TEST(TakeHeader, TakesEveryLineTheServerReadsAsThatHeader) {
  const std::string body = "\r\nRange: bytes=1-2\r\n";  // the body is no head, whatever it holds
  const struct {
    const char* name;
    std::string request;
    std::vector<std::string> taken;
    std::string left;
  } cases[] = {
      {"none", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", {}, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"one, spaces around its value", "GET / HTTP/1.1\r\nHost: h\r\nRange:  bytes=0-5 \r\nX: 1\r\n\r\n",
       {"bytes=0-5"}, "GET / HTTP/1.1\r\nHost: h\r\nX: 1\r\n\r\n"},
      {"any case, first and last", "GET / HTTP/1.1\r\nrange: bytes=0-1\r\nHost: h\r\nRANGE: bytes=2-3\r\n\r\n",
       {"bytes=0-1", "bytes=2-3"}, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"another name", "GET / HTTP/1.1\r\nRange : bytes=0-1\r\nX-Range: bytes=0-1\r\nIf-Range: x\r\n\r\n", {},
       "GET / HTTP/1.1\r\nRange : bytes=0-1\r\nX-Range: bytes=0-1\r\nIf-Range: x\r\n\r\n"},
      {"a line ended by LF alone is no header", "GET / HTTP/1.1\r\nRange: bytes=0-1\nHost: h\r\n\r\n", {},
       "GET / HTTP/1.1\r\nRange: bytes=0-1\nHost: h\r\n\r\n"},
      {"the body stays as it is", kPost + "Range: bytes=0-1\r\nContent-Length: 20\r\n\r\n" + body, {"bytes=0-1"},
       kPost + "Content-Length: 20\r\n\r\n" + body},
  };
  for (const auto& c : cases) {
    std::string request = c.request;
    EXPECT_EQ(take_header(request, "Range"), c.taken) << c.name;
    EXPECT_EQ(request, c.left) << c.name;
  }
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

// A listener on loopback and one accepted connection from a client socket of the given
// family; each is closed when it failed to come about.
struct Pair {
  FileDescriptor listener;
  FileDescriptor client;
  FileDescriptor accepted;
};

Pair connected_pair(int family) {
  Pair pair;
  sockaddr_in addr{};
  pair.listener = loopback_listener(addr);
  if (pair.listener) pair.client = connect_to(addr, family);
  if (pair.client) pair.accepted = FileDescriptor(::accept4(pair.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return pair;
}

TEST(LoopbackPeerUid, NamesTheOwnerOfTheOtherEnd) {
  for (const int family : {AF_INET, AF_INET6}) {
    auto [listener, client, accepted] = connected_pair(family);
    ASSERT_TRUE(listener && client && accepted) << family;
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
  auto [listener, client, accepted] = connected_pair(AF_INET);
  ASSERT_TRUE(listener && client && accepted);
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

// A peer that resets and closes (SO_LINGER 0) leaves no socket behind, not even a lingering
// one: the kernel knows of no such socket, which names no one and is no failure to look.
TEST(LoopbackPeerUid, APeerThatResetAndClosedNamesNoOneAndIsNoFailure) {
  for (const int family : {AF_INET, AF_INET6}) {
    auto [listener, client, accepted] = connected_pair(family);
    ASSERT_TRUE(listener && client && accepted) << family;
    PeerOwners owners(listener.get());
    // Taken while connected, as the server takes it before it asks.
    const auto pair = address_pair(accepted.get());
    ASSERT_TRUE(pair) << family;
    ASSERT_EQ(owners.owner_of(*pair).uid, ::geteuid()) << family;
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ASSERT_TRUE(client.close());
    char byte = 0;
    ASSERT_EQ(::recv(accepted.get(), &byte, 1, 0), -1);
    ASSERT_EQ(errno, ECONNRESET) << family;
    for (const PeerLookup& gone : {owners.owner_of(*pair), owners.owner_of(accepted.get())}) {
      EXPECT_EQ(gone.uid, std::nullopt) << family;
      EXPECT_EQ(gone.failure, "") << family;
    }
  }
}

// A kernel without a socket-diagnostics handler for the protocol answers as it does for a
// socket that is not there. Asked about the server's own listener first, it cannot find that
// either, so every look-up says it could not look instead of naming no one.
TEST(PeerOwners, AKernelThatCannotLookUpTheProtocolFailsEveryLookUp) {
  constexpr std::uint8_t kNoHandler = IPPROTO_ICMP;  // no kernel has a socket-diagnostics handler for it
  auto [listener, client, accepted] = connected_pair(AF_INET);
  ASSERT_TRUE(listener && client && accepted);
  PeerOwners unable(listener.get(), kNoHandler);
  for (int i = 0; i < 2; ++i) {
    const PeerLookup looked = unable.owner_of(accepted.get());
    EXPECT_EQ(looked.uid, std::nullopt);
    EXPECT_EQ(looked.failure, "the kernel could not find the listening socket: No such file or directory");
  }
  // The same look-up for TCP finds the listener, and then the peer.
  PeerOwners able(listener.get());
  const PeerLookup looked = able.owner_of(accepted.get());
  EXPECT_EQ(looked.uid, ::geteuid());
  EXPECT_EQ(looked.failure, "");
}

// Makes every later socket(AF_NETLINK, ...) of this process fail with EACCES.
bool refuse_netlink_sockets() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // its low half
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int free_port() {
  sockaddr_in addr{};
  const FileDescriptor probe = loopback_listener(addr);
  return probe ? ntohs(addr.sin_port) : 0;
}

// One request to a server in a child process, which first refuses itself netlink sockets when
// told to; what it answered.
std::string served_answer(bool without_netlink) {
  const int port = free_port();
  int ready[2];
  if (port == 0 || ::pipe(ready) != 0) return "no port or pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(ready[0]);
    if (without_netlink && !refuse_netlink_sockets()) ::_exit(2);
    Server server;
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("served", "text/plain"); });
    if (!server.listen_on_loopback(port) || ::write(ready[1], "x", 1) != 1) ::_exit(3);
    ::_exit(server.serve() ? 0 : 4);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool listening = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  std::string answer = listening ? "" : "the server did not start";
  if (listening) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const FileDescriptor client = connect_to(addr, AF_INET);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (client && ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
      char buffer[4096];
      for (ssize_t got; (got = ::recv(client.get(), buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return answer;
}

// A server whose look-up cannot run does not know who is connecting: it says so with a 503,
// and never calls its own user a stranger.
TEST(Server, AnswersServiceUnavailableWhenItCannotTellWhoIsConnecting) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "the netlink refusal is written for x86-64 and AArch64";
#endif
  const std::string served = served_answer(false);
  EXPECT_TRUE(served.starts_with("HTTP/1.1 200 OK\r\n")) << served;
  EXPECT_TRUE(served.ends_with("\r\n\r\nserved")) << served;
  const std::string unknown = served_answer(true);
  EXPECT_TRUE(unknown.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << unknown;
  EXPECT_TRUE(unknown.ends_with("\r\n\r\nveltrin-bridge could not tell whose process is connecting "
                                "(no socket to ask the kernel: Permission denied)"))
      << unknown;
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
