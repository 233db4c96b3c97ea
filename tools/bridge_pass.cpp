/*
 * Decides whether a request may reach the harness: a one-time token in the query of GET / is
 * traded for a cookie, and every request without the token must carry that cookie. Both secrets
 * are made once, at construction. The token's spent flag is atomic, so at most one request ever
 * gets kEnter.
 */
#include "bridge_pass.h"

#include <string_view>

#include "shell/bridge.h"

namespace veltrin::bridge {
namespace {

constexpr std::string_view kTokenParam = "token";

// Takes as long for every wrong secret of the right length.
bool same_secret(std::string_view sent, std::string_view secret) {
  if (sent.size() != secret.size()) return false;
  unsigned char differ = 0;
  // ORing each byte difference keeps differ nonzero once any byte differs; for example 'b' against
  // 'c' leaves 0x01.
  for (std::size_t i = 0; i < secret.size(); ++i)
    differ |= static_cast<unsigned char>(sent[i] ^ secret[i]);
  return differ == 0;
}

bool carries_cookie(const httplib::Request& req, std::string_view cookie) {
  const auto [first, last] = req.headers.equal_range("Cookie");
  for (auto header = first; header != last; ++header) {
    std::string_view rest = header->second;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      std::string_view piece = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
      while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
      // Each trimmed piece is compared whole, so the browser must send back exactly name=value.
      if (same_secret(piece, cookie)) return true;
    }
  }
  return false;
}

}  // namespace

Pass::Pass(int port)
    : token_(new_bridge_key()), cookie_("veltrin-bridge-" + std::to_string(port) + "=" + new_bridge_key()) {}

std::string Pass::entry(const std::string& origin) const {
  return origin + "/?" + std::string(kTokenParam) + "=" + token_;
}

Pass::Verdict Pass::check(const httplib::Request& req) {
  const std::string param(kTokenParam);
  if (req.has_param(param)) {
    // A repeated token parameter is refused, whatever its values.
    const bool fits = req.method == "GET" && req.path == "/" && req.get_param_value_count(param) == 1 &&
                      same_secret(req.get_param_value(param), token_);
    // exchange returns the old flag, so any later use of the token is refused, even with a valid
    // cookie.
    return fits && !spent_.exchange(true) ? Verdict::kEnter : Verdict::kRefused;
  }
  return carries_cookie(req, cookie_) ? Verdict::kAllowed : Verdict::kRefused;
}

std::string Pass::set_cookie() const { return cookie_ + "; Path=/; HttpOnly; SameSite=Strict"; }

}  // namespace veltrin::bridge
