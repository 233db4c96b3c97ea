#include "bridge_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "peer_uid.h"
#include "request_framing.h"

namespace veltrin::bridge {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a client has to close its side once it has its answer: closing a socket with
// unread bytes resets it, which can cost the client the answer it has not read yet.
constexpr milliseconds kLinger{1000};
// When no descriptor is left for a new connection and none is idle to give way.
constexpr milliseconds kAcceptPause{100};
// New connections taken per wake-up, so the ones already open get their turn.
constexpr int kAcceptsPerTurn = 256;

constexpr std::uint64_t kListenerId = 0;
constexpr std::uint64_t kWakeId = 1;

// Root is let in too: it can act as any user anyway (and the browser tests run the harness
// as another user beside a browser of root's).
bool own_user(std::optional<uid_t> peer) { return peer && (*peer == ::geteuid() || *peer == 0); }

// Refusals too are never shown inside another page, like every answer of the routes.
std::string canned(int status, std::string_view reason, std::string_view text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'" +
         "\r\nConnection: close\r\n\r\n" + std::string(text);
}

// Hands the server's request parser one whole request, then the end of input, and keeps
// what it writes; the socket is only asked for its addresses.
class ReplayStream final : public httplib::Stream {
 public:
  ReplayStream(int sock, std::string_view request, std::string& answer)
      : sock_(sock), request_(request), answer_(answer) {}

  bool is_readable() const override { return !request_.empty(); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, std::size_t size) override {
    const std::size_t n = std::min(size, request_.size());
    std::memcpy(ptr, request_.data(), n);
    request_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    answer_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  template <typename Getter>
  void address(Getter get, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> serv{};
    if (get(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host.data(), host.size(), serv.data(), serv.size(),
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return;
    ip = host.data();
    port = std::atoi(serv.data());
  }

  int sock_;
  std::string_view request_;
  std::string& answer_;
};

using Answerer = std::function<std::string(int sock, std::string request)>;

// Threads that answer whole requests; each answer is queued and the loop woken to send it.
class Workers {
 public:
  struct Done {
    std::uint64_t id;
    std::string answer;
  };

  Workers(std::size_t count, Answerer answer, int wake) : answer_(std::move(answer)), wake_(wake) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) threads_.emplace_back([this] { run(); });
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  // `sock` stays open until its answer has been taken.
  void add(std::uint64_t id, int sock, std::string request) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back({id, sock, std::move(request)});
    }
    ready_.notify_one();
  }

  std::deque<Done> take_answers() {
    const std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
  }

 private:
  struct Job {
    std::uint64_t id;
    int sock;
    std::string request;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      std::string text = answer_(job.sock, std::move(job.request));
      {
        const std::lock_guard lock(mutex_);
        done_.push_back({job.id, std::move(text)});
      }
      const std::uint64_t one = 1;
      if (::write(wake_, &one, sizeof one) < 0) {
        // The counter is full, so the loop is due to wake anyway.
      }
    }
  }

  Answerer answer_;
  int wake_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::deque<Done> done_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last, so it starts once the rest is there
};

struct Connection {
  enum class Phase { kReading, kWorking, kAnswering, kDraining };

  Connection(FileDescriptor s, const Limits& limits) : sock(std::move(s)), framing(limits.head_bytes, limits.body_bytes) {}

  FileDescriptor sock;
  Phase phase = Phase::kReading;
  bool watched = false;
  std::string in;
  RequestFraming framing;
  bool owner_checked = false;
  std::string out;
  std::size_t sent = 0;
  Clock::time_point due;
};

class Loop {
 public:
  Loop(int listener, const Limits& limits, std::size_t workers, Answerer answer)
      : listener_(listener),
        limits_(limits),
        epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        peers_(listener),
        workers_(workers, std::move(answer), wake_.get()) {}

  bool run() {
    if (!epoll_ || !wake_ || !control(EPOLL_CTL_ADD, listener_, kListenerId, EPOLLIN) ||
        !control(EPOLL_CTL_ADD, wake_.get(), kWakeId, EPOLLIN))
      return false;
    std::array<epoll_event, 256> events{};
    for (;;) {
      const int ready = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait_ms());
      if (ready < 0 && errno != EINTR) return false;
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        if (id == kListenerId)
          accept_some();
        else if (id == kWakeId)
          send_answers();
        else
          serve(id);
      }
      const auto now = Clock::now();
      while (!due_.empty() && due_.begin()->first <= now) close(due_.begin()->second);
      if (paused_until_ && *paused_until_ <= now && control(EPOLL_CTL_MOD, listener_, kListenerId, EPOLLIN))
        paused_until_.reset();
    }
  }

 private:
  bool control(int op, int fd, std::uint64_t id, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    return ::epoll_ctl(epoll_.get(), op, fd, &event) == 0;
  }

  int wait_ms() const {
    std::optional<Clock::time_point> next = paused_until_;
    if (!due_.empty() && (!next || due_.begin()->first < *next)) next = due_.begin()->first;
    if (!next) return -1;
    const auto left = std::chrono::ceil<milliseconds>(*next - Clock::now());
    return static_cast<int>(std::clamp(left, milliseconds(0), milliseconds(60000)).count());
  }

  void set_due(std::uint64_t id, Connection& c, std::optional<Clock::time_point> due) {
    due_.erase({c.due, id});
    if (due) {
      c.due = *due;
      due_.insert({c.due, id});
    }
  }

  void accept_some() {
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && drop_oldest_idle()) continue;
        if (errno == EMFILE || errno == ENFILE) pause_accepting();
        return;
      }
      const std::uint64_t id = next_id_++;
      auto& c = conns_.try_emplace(id, FileDescriptor(fd), limits_).first->second;
      set_due(id, c, Clock::now() + limits_.request_time);
      watch(id, c, EPOLLIN);
    }
  }

  // Out of descriptors: the connection that has waited longest for its request gives way.
  bool drop_oldest_idle() {
    for (const auto& [due, id] : due_) {
      if (conns_.at(id).phase == Connection::Phase::kReading) {
        close(id);
        return true;
      }
    }
    return false;
  }

  void pause_accepting() {
    if (control(EPOLL_CTL_MOD, listener_, kListenerId, 0)) paused_until_ = Clock::now() + kAcceptPause;
  }

  bool watch(std::uint64_t id, Connection& c, std::uint32_t events) {
    const bool done = control(c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.sock.get(), id, events);
    c.watched = c.watched || done;
    if (!done) close(id);
    return done;
  }

  void close(std::uint64_t id) {
    const auto found = conns_.find(id);
    if (found == conns_.end()) return;
    due_.erase({found->second.due, id});
    conns_.erase(found);  // closing the socket takes it out of epoll too
  }

  void serve(std::uint64_t id) {
    const auto found = conns_.find(id);
    if (found == conns_.end()) return;
    Connection& c = found->second;
    switch (c.phase) {
      case Connection::Phase::kReading:
        return read_request(id, c);
      case Connection::Phase::kAnswering:
        return write_answer(id, c);
      case Connection::Phase::kDraining:
        return drain(id, c);
      case Connection::Phase::kWorking:
        return;
    }
  }

  void read_request(std::uint64_t id, Connection& c) {
    std::array<char, 64 << 10> buffer;
    const ssize_t got = ::recv(c.sock.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) close(id);
      return;
    }
    if (got == 0) {
      // A body cut short runs nothing; a head cut short gets no answer at all.
      if (c.framing.head_complete())
        answer(id, c, canned(400, "Bad Request", "The request's body did not arrive whole"));
      else
        close(id);
      return;
    }
    c.in.append(buffer.data(), static_cast<std::size_t>(got));
    const Arrival arrival = c.framing.look(c.in);
    if (c.framing.head_complete() && !c.owner_checked) {
      c.owner_checked = true;
      const PeerLookup peer = peers_.owner_of(c.sock.get());
      // Not knowing who it is makes no one another user: the owner may just try again.
      if (!peer.failure.empty())
        return answer(id, c,
                      canned(503, "Service Unavailable",
                             "veltrin-bridge could not tell whose process is connecting (" + peer.failure + ")"));
      if (!own_user(peer.uid))
        return answer(id, c, canned(403, "Forbidden", "veltrin-bridge answers only its own user"));
    }
    switch (arrival) {
      case Arrival::kPartial:
        return;
      case Arrival::kWhole:
        c.in.resize(c.framing.end());
        c.phase = Connection::Phase::kWorking;
        set_due(id, c, std::nullopt);
        if (!control(EPOLL_CTL_DEL, c.sock.get(), id, 0)) return close(id);
        c.watched = false;
        return workers_.add(id, c.sock.get(), std::exchange(c.in, {}));
      case Arrival::kBadRequest:
        return answer(id, c, canned(400, "Bad Request", "The request's framing could not be read"));
      case Arrival::kHeadTooLarge:
        return answer(id, c, canned(431, "Request Header Fields Too Large", "The request head is too large"));
      case Arrival::kBodyTooLarge:
        return answer(id, c, canned(413, "Payload Too Large", "The request body is too large"));
    }
  }

  void send_answers() {
    std::uint64_t count = 0;
    if (::read(wake_.get(), &count, sizeof count) < 0) {
      // Nothing to take: another wake-up already took it.
    }
    for (auto& done : workers_.take_answers()) {
      const auto found = conns_.find(done.id);
      if (found == conns_.end()) continue;
      if (done.answer.empty())
        close(done.id);
      else
        answer(done.id, found->second, std::move(done.answer));
    }
  }

  void answer(std::uint64_t id, Connection& c, std::string text) {
    c.phase = Connection::Phase::kAnswering;
    c.in = {};
    c.out = std::move(text);
    c.sent = 0;
    set_due(id, c, Clock::now() + limits_.answer_time);
    if (watch(id, c, EPOLLOUT)) write_answer(id, c);
  }

  void write_answer(std::uint64_t id, Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t sent = ::send(c.sock.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) close(id);
        return;
      }
      c.sent += static_cast<std::size_t>(sent);
    }
    c.phase = Connection::Phase::kDraining;
    c.out = {};
    ::shutdown(c.sock.get(), SHUT_WR);
    set_due(id, c, Clock::now() + kLinger);
    watch(id, c, EPOLLIN);
  }

  void drain(std::uint64_t id, Connection& c) {
    std::array<char, 16 << 10> buffer;
    const ssize_t got = ::recv(c.sock.get(), buffer.data(), buffer.size(), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) close(id);
  }

  int listener_;
  Limits limits_;
  FileDescriptor epoll_;
  FileDescriptor wake_;
  std::unordered_map<std::uint64_t, Connection> conns_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> due_;  // every connection not at a worker
  std::uint64_t next_id_ = kWakeId + 1;
  std::optional<Clock::time_point> paused_until_;
  PeerOwners peers_;  // holds its descriptor from the start, and has asked about the listener
  Workers workers_;  // last, so its threads stop before the connections they answer close
};

// Each idle connection holds a descriptor; take all the system allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

Server::Server(Limits limits, std::size_t workers) : limits_(limits), workers_(workers) {
  set_payload_max_length(limits.body_bytes);
}

bool Server::listen_on_loopback(int port) {
  FileDescriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int yes = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!sock || ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock.get(), SOMAXCONN) != 0)
    return false;
  listener_ = std::move(sock);
  svr_sock_ = listener_.get();  // a provider's body is written only while the server has its listener
  return true;
}

bool Server::serve() {
  if (!listener_) return false;
  raise_descriptor_limit();
  Loop loop(listener_.get(), limits_, workers_, [this](int sock, std::string request) { return answer(sock, std::move(request)); });
  return loop.run();
}

std::string Server::answer(int sock, std::string request) {
  std::string out;
  try {
    // The library's own ranges read a provider's body past its end, and it answers a Range it
    // cannot read with 416 before any check runs: it never sees the header, and a handler
    // that serves ranges reads it back from the request.
    const std::vector<std::string> ranges = take_header(request, "Range");
    ReplayStream stream(sock, request, out);
    bool closed = false;
    process_request(stream, true, closed, [&ranges](httplib::Request& req) {
      if (ranges.size() == 1) req.set_header("Range", ranges.front());
    });
  } catch (...) {
    // Out of memory while answering: the client still learns it failed.
    return canned(500, "Internal Server Error", "The harness could not answer");
  }
  return out;
}

}  // namespace veltrin::bridge
