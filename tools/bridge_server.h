#pragma once
// The harness's HTTP server. One thread waits on every connection (epoll) and reads request
// heads and bodies as they come; only a whole request goes to a worker, which answers it
// into memory, and the same thread writes the answer out. So an idle or slow client never
// holds a worker, however many there are. A connection carries one request, only from a
// process of the user running the server or of root (its socket's owner, asked of the kernel).
#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

#include "base/file_descriptor.h"

namespace veltrin::bridge {

struct Limits {
  std::chrono::milliseconds request_time{5000};  // head and body, counted from connecting
  std::size_t head_bytes = 64 << 10;
  std::size_t body_bytes = 16 << 20;
  std::chrono::milliseconds answer_time{30000};  // for the client to take its answer
};

class Server : private httplib::Server {
 public:
  explicit Server(Limits limits = {}, std::size_t workers = 8);

  using httplib::Server::Get;
  using httplib::Server::Post;
  using httplib::Server::set_default_headers;
  using httplib::Server::set_pre_routing_handler;

  // Listens on 127.0.0.1:port; false when that port cannot be had.
  bool listen_on_loopback(int port);
  // Serves until a system call it cannot do without fails; then false.
  bool serve();

 private:
  // Runs on a worker: the answer to one whole request, as the bytes to send. Handlers see a
  // request's one Range header, but the library applies no range: a handler that serves ranges
  // answers them itself, every other answer goes out whole.
  std::string answer(int sock, std::string request);

  Limits limits_;
  std::size_t workers_;
  FileDescriptor listener_;
};

}  // namespace veltrin::bridge
