#pragma once
// Who may use the harness: whoever opened the address it printed at start-up. That address
// carries a one-time token; the first request with it is answered with a cookie (HttpOnly,
// SameSite=Strict) and a redirect to the clean page, and every later request needs the
// cookie. The cookie's name holds the port, as browsers share cookies across ports.
#include <atomic>
#include <string>

#include <httplib.h>

namespace veltrin::bridge {

class Pass {
 public:
  explicit Pass(int port);

  // The address to print once, for the test runner: the only place the token appears.
  std::string entry(const std::string& origin) const;

  enum class Verdict { kEnter, kAllowed, kRefused };
  // kEnter spends the token; answer it with set_cookie() and a redirect to "/".
  Verdict check(const httplib::Request& req);
  std::string set_cookie() const;

 private:
  std::string token_;
  std::string cookie_;  // name=value, as a browser sends it back
  std::atomic<bool> spent_{false};
};

}  // namespace veltrin::bridge
