#pragma once
// Stand-ins for the AI back ends on 127.0.0.1: an HTTP server that records what it
// receives and answers as the test says, a listener that never answers, and a guard for
// the environment variables that choose the back end.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "env_var.h"

namespace veltrin::test_support {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;  // names compared case-insensitively

  std::optional<std::string> header(const std::string& name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

class StandIn {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP, or HTTPS with the given certificate and key files.
  StandIn() : StandIn(std::make_unique<httplib::Server>()) {}
  StandIn(const std::string& cert_file, const std::string& key_file)
      : StandIn(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())) {}

  explicit StandIn(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.body, req.headers});
        handler = handler_;
      }
      handler(req, res);
    };
    server_->Post(".*", record);
    server_->Get(".*", record);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~StandIn() {
    server_->stop();
    thread_.join();
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  void answer(int status, std::string body, std::string content_type = "application/json") {
    answer_with([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type.c_str());
    });
  }
  void answer_with(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string https_url(const std::string& path = "") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  Handler handler_ = [](const httplib::Request&, httplib::Response& res) { res.status = 404; };
};

// A listening socket on 127.0.0.1 and its port.
inline int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads one request: the head up to its blank line, then as many body bytes as
// Content-Length names.
inline void read_request(int client) {
  std::string request;
  std::size_t wanted = std::string::npos;
  char buf[4096];
  while (request.size() < wanted) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
    const std::size_t head_end = request.find("\r\n\r\n");
    if (wanted == std::string::npos && head_end != std::string::npos) {
      std::string head = request.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t length = head.find("\r\ncontent-length:");
      wanted = head_end + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 17)));
    }
  }
}

// Sends all of `bytes`; false once the client has stopped reading.
inline bool send_all(int client, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Accepts connections into its backlog and never reads or answers them.
class SilentListener {
 public:
  SilentListener() : fd_(listen_on_loopback(port_)) {}
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int fd_;
};

// Reads each request whole, writes `reply` byte for byte, then closes the connection or
// holds it open without another byte until the stand-in ends: for answers no HTTP server
// library would send.
class RawStandIn {
 public:
  enum class Then { Close, Stall };

  RawStandIn(std::string reply, Then then) : reply_(std::move(reply)), then_(then), fd_(listen_on_loopback(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RawStandIn() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    for (const int held : held_) ::close(held);
    ::close(fd_);
  }
  RawStandIn(const RawStandIn&) = delete;
  RawStandIn& operator=(const RawStandIn&) = delete;
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::string reply_;
  Then then_;
  int port_ = 0;
  int fd_;
  std::thread thread_;
  std::vector<int> held_;  // only the serving thread touches it before the join

  void serve() {
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      read_request(client);
      send_all(client, reply_);
      if (then_ == Then::Close) ::close(client);
      else held_.push_back(client);
    }
  }
};

// Answers each request with `head`, then `chunk` over and over, `body_bytes` in all (the
// last chunk cut short), or without end when none is given, until the client stops reading:
// a body of any size without holding it in memory.
class StreamingStandIn {
 public:
  StreamingStandIn(std::string head, std::string chunk, std::optional<std::size_t> body_bytes)
      : head_(std::move(head)), chunk_(std::move(chunk)), body_bytes_(body_bytes), fd_(listen_on_loopback(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamingStandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  StreamingStandIn(const StreamingStandIn&) = delete;
  StreamingStandIn& operator=(const StreamingStandIn&) = delete;
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::string head_, chunk_;
  std::optional<std::size_t> body_bytes_;
  int port_ = 0;
  int fd_;
  std::thread thread_;

  void serve() {
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      read_request(client);
      const timeval patience{5, 0};  // a client that neither reads nor closes is left
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      bool reading = send_all(client, head_);
      for (std::size_t sent = 0; reading && (!body_bytes_ || sent < *body_bytes_); sent += chunk_.size()) {
        const std::size_t left = body_bytes_ ? *body_bytes_ - sent : chunk_.size();
        reading = send_all(client, std::string_view(chunk_).substr(0, left));
      }
      ::close(client);
    }
  }
};

// A loopback port with nothing listening on it.
inline int closed_port() {
  SilentListener probe;
  const std::string url = probe.url();
  return std::stoi(url.substr(url.rfind(':') + 1));
}

// The AI variables cleared (and proxies, which would take loopback requests elsewhere).
class CleanAiEnvironment {
 public:
  EnvVar base_url{"VELTRIN_API_BASE_URL", std::nullopt};
  EnvVar app_token{"VELTRIN_APP_TOKEN", std::nullopt};
  EnvVar api_key{"OPENAI_API_KEY", std::nullopt};
  EnvVar model{"OPENAI_MODEL", std::nullopt};

 private:
  EnvVar proxies_[6] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                        {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                        {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
};

}  // namespace veltrin::test_support
