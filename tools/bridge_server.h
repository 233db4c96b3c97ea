#pragma once
// The harness's HTTP server: a client gets a bounded time and size to send its request head,
// and there are enough workers that clients holding connections open cannot starve the
// page. Each connection carries one request, so an idle kept-alive one holds no worker.
#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace veltrin::bridge {

struct HeadLimits {
  std::chrono::milliseconds time{5000};
  std::size_t bytes = 64 << 10;
};

class Server : public httplib::Server {
 public:
  explicit Server(HeadLimits head = {}, std::size_t workers = 64);

 private:
  bool process_and_close_socket(socket_t sock) override;

  HeadLimits head_;
};

}  // namespace veltrin::bridge
