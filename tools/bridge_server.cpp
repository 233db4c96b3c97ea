#include "bridge_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace veltrin::bridge {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds to_ms(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

// One connection's socket. Until the head has arrived, every read counts against the head's
// deadline and size, so a client that trickles bytes is cut off however it paces them.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, milliseconds read_timeout, milliseconds write_timeout)
      : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  void limit_head(const HeadLimits& head) {
    deadline_ = Clock::now() + head.time;
    head_left_ = head.bytes;
  }
  void head_done() { deadline_.reset(); }

  bool is_readable() const override { return pos_ < end_ || wait(POLLIN, read_budget()); }
  bool is_writable() const override { return wait(POLLOUT, write_timeout_); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (pos_ == end_) {
      if (deadline_ && (head_left_ == 0 || Clock::now() >= *deadline_)) return -1;
      if (!wait(POLLIN, read_budget())) return -1;
      const std::size_t want = deadline_ ? std::min(buffer_.size(), head_left_) : buffer_.size();
      ssize_t got = 0;
      do got = ::recv(sock_, buffer_.data(), want, 0);
      while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      if (deadline_) head_left_ -= static_cast<std::size_t>(got);
      pos_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, end_ - pos_);
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent = 0;
    do sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  milliseconds read_budget() const {
    if (!deadline_) return read_timeout_;
    const auto left = std::chrono::duration_cast<milliseconds>(*deadline_ - Clock::now());
    return std::clamp(left, milliseconds(0), read_timeout_);
  }

  bool wait(short events, milliseconds budget) const {
    pollfd watched{sock_, events, 0};
    const auto until = Clock::now() + budget;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      const int ready = ::poll(&watched, 1, static_cast<int>(std::max(left, milliseconds(0)).count()));
      if (ready >= 0 || errno != EINTR) return ready > 0;
    }
  }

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
  milliseconds read_timeout_;
  milliseconds write_timeout_;
  std::optional<Clock::time_point> deadline_;
  std::size_t head_left_ = 0;
  std::array<char, 4096> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

struct SocketCloser {
  int sock;
  ~SocketCloser() {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
};

}  // namespace

Server::Server(HeadLimits head, std::size_t workers) : head_(head) {
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
}

bool Server::process_and_close_socket(socket_t sock) {
  const SocketCloser closer{sock};
  ConnectionStream stream(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                          to_ms(write_timeout_sec_, write_timeout_usec_));
  stream.limit_head(head_);
  bool closed = false;
  return process_request(stream, true, closed, [&](httplib::Request&) { stream.head_done(); });
}

}  // namespace veltrin::bridge
