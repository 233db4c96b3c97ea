// veltrin-bridge --data-dir DIR --port N [--pick-folder PATH]
// Serves the embedded page on http://127.0.0.1:N/ with the same lookup rules and the same
// bridge object as the window, backed by POST /invoke, so a browser can drive the page in
// tests. Invocations go through the same router; the folder picker answers PATH, or null.
// It runs commands that move files, so it answers only the browser that opened the address
// it prints at start-up, only requests that name its own address, and only invocations that
// come from its own page.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "base/text.h"
#include "commands/commands.h"
#include "shell/app_context.h"
#include "shell/app_handle.h"
#include "shell/bridge.h"
#include "shell/embedded_assets.h"
#include "shell/router.h"
#include "shell/setup.h"

#include "bridge_pass.h"
#include "bridge_server.h"

namespace {

// The page sends suggestion lists; nothing it sends comes near this.
constexpr std::size_t kMaxBody = 16 << 20;

int usage() {
  std::cerr << "usage: veltrin-bridge --data-dir DIR --port N [--pick-folder PATH]\n";
  return 2;
}

// Each call is sent once the one before it has its answer, so commands run and answer in
// call order, as on the window's command thread; requests in flight together could overtake.
// Only a 200 carries a command's answer: any other status rejects the call with its text.
constexpr const char* kSendInOrder = R"JS((() => {
  let last = Promise.resolve();
  const refused = async (r) => {
    const plain = (r.headers.get('Content-Type') || '').startsWith('text/plain');
    const why = plain ? await r.text().catch(() => '') : '';
    return `veltrin-bridge answered HTTP ${r.status}${r.statusText ? ` ${r.statusText}` : ''}${why ? `: ${why}` : ''}`;
  };
  return (body) => {
    const answer = last.then(() =>
      fetch('/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }).then(async (r) => {
        if (r.status === 200) return r.text();
        throw await refused(r);
      }));
    last = answer.catch(() => {});
    return answer;
  };
})())JS";

std::string with_bridge(std::string html, const std::string& key) {
  const std::string script = "<script>" + veltrin::bridge_script(kSendInOrder, key) + "</script>";
  const auto head = html.find("<head>");
  html.insert(head == std::string::npos ? 0 : head + 6, script);
  return html;
}

// A request through any other name (DNS rebinding) gets nothing, least of all a page
// holding the key.
bool own_host(const std::string& host, int port) {
  const std::string with_port = ":" + std::to_string(port);
  for (const std::string name : {"127.0.0.1", "localhost"})
    if (host == name + with_port || (port == 80 && host == name)) return true;
  return false;
}

struct Served {
  std::string body;
  std::string type;
};

std::string_view without_spaces(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// The next item of a list separated by `separator`, taken off its front, without spaces.
std::string_view next_item(std::string_view& list, char separator) {
  const std::size_t end = list.find(separator);
  const std::string_view item = list.substr(0, end);
  list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  return without_spaces(item);
}

bool accepts_brotli(std::string_view accepted) {
  while (!accepted.empty()) {
    std::string_view params = next_item(accepted, ',');
    if (next_item(params, ';') != "br") continue;
    // "br;q=0" (or 0.0, or Q=0, with parameters after it or not) says no
    while (!params.empty()) {
      std::string_view param = next_item(params, ';');
      const std::string_view name = next_item(param, '=');
      const std::string_view weight = without_spaces(param);
      if (name == "q" || name == "Q")
        return weight.empty() || weight.front() != '0' || weight.find_first_not_of("0.") != std::string_view::npos;
    }
    return true;
  }
  return false;
}

// Bytes of a known length go out as they are: the server compresses only a body it holds,
// never one a provider writes. The server applies no range, so the provider is asked only for
// bytes within its length; it still never writes past them.
void send_fixed(httplib::Response& res, std::string_view bytes, const std::string& type) {
  res.set_content_provider(bytes.size(), type, [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    if (offset >= bytes.size()) return false;
    return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
  });
}

// A position a range states; one beyond what a size can hold lies past any end all the same.
std::optional<std::size_t> range_position(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::size_t>(c - '0');
    value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
  }
  return value;
}

struct Ranged {
  enum class Kind { kWhole, kPart, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  std::size_t first = 0;
  std::size_t length = 0;
};

// What a Range header asks of `size` bytes. One range of bytes is served, its end cut to the
// last byte; one that starts past the end cannot be; anything else (no header, one that cannot
// be read, another unit, several ranges) gets the whole, as HTTP allows.
Ranged ranged(std::string_view header, std::size_t size) {
  constexpr std::string_view kUnit = "bytes=";
  const bool bytes = header.size() >= kUnit.size() &&
                     std::equal(kUnit.begin(), kUnit.end(), header.begin(), [](char unit, char given) {
                       return unit == std::tolower(static_cast<unsigned char>(given));
                     });
  if (!bytes) return {};
  const std::string_view positions = header.substr(kUnit.size());
  const std::size_t dash = positions.find('-');
  if (dash == std::string_view::npos) return {};  // several ranges do not read as positions either
  const std::string_view from = positions.substr(0, dash);
  const std::string_view to = positions.substr(dash + 1);
  if (from.empty()) {  // the last `to` bytes
    const auto suffix = range_position(to);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {Ranged::Kind::kUnsatisfiable, 0, 0};
    const std::size_t length = std::min(*suffix, size);
    return {Ranged::Kind::kPart, size - length, length};
  }
  const auto first = range_position(from);
  const auto last = to.empty() ? std::optional<std::size_t>(SIZE_MAX) : range_position(to);
  if (!first || !last || *last < *first) return {};
  if (*first >= size) return {Ranged::Kind::kUnsatisfiable, 0, 0};
  return {Ranged::Kind::kPart, *first, std::min(*last, size - 1) - *first + 1};
}

// The whole of `bytes`, or the one range of them the request asks for.
void send_asked(const httplib::Request& req, httplib::Response& res, std::string_view bytes, const std::string& type) {
  const Ranged asked = ranged(req.get_header_value("Range"), bytes.size());
  const std::string size = std::to_string(bytes.size());
  switch (asked.kind) {
    case Ranged::Kind::kWhole:
      return send_fixed(res, bytes, type);
    case Ranged::Kind::kPart:
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(asked.first) + "-" +
                                          std::to_string(asked.first + asked.length - 1) + "/" + size);
      return send_fixed(res, bytes.substr(asked.first, asked.length), type);
    case Ranged::Kind::kUnsatisfiable:
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + size);
      return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  int port = 0;
  std::optional<std::string> pick_folder;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--data-dir")
      data_dir = argv[i + 1];
    else if (arg == "--port")
      port = std::atoi(argv[i + 1]);
    else if (arg == "--pick-folder")
      pick_folder = argv[i + 1];
    else
      return usage();
  }
  if (argc % 2 == 0 || data_dir.empty() || port <= 0 || port > 65535) return usage();

  auto context = veltrin::build_app_context(veltrin::embedded_assets());
  if (!context) {
    std::cerr << context.error() << "\n";
    return 101;
  }
  veltrin::FixedFolderApp app(data_dir);
  if (auto st = veltrin::setup_app(app); !st) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << st.error() << "\n";
    return 101;
  }
  const veltrin::Router router{
      context->capability,
      [&](const veltrin::FolderPickRequest&, veltrin::FolderPicked done) { done(pick_folder); },
      veltrin::dispatch_command};
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string key = veltrin::new_bridge_key();
  std::mutex one_at_a_time;  // commands never overlap, as on the window's command thread
  veltrin::bridge::Pass pass(port);

  veltrin::bridge::Server server({.body_bytes = kMaxBody});
  // The page is never shown inside another page, where its bridge would work for that page.
  server.set_default_headers({{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}});
  // Runs once the head has arrived and before any body is read.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    using Verdict = veltrin::bridge::Pass::Verdict;
    const Verdict verdict = own_host(req.get_header_value("Host"), port) ? pass.check(req) : Verdict::kRefused;
    if (verdict == Verdict::kAllowed) return httplib::Server::HandlerResponse::Unhandled;
    if (verdict == Verdict::kEnter) {
      res.set_header("Set-Cookie", pass.set_cookie());
      res.set_redirect("/", 303);
    } else {
      res.status = 403;
      res.set_content("veltrin-bridge answers only the browser that opened the address it printed", "text/plain");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  // Each asset is taken out of its Brotli form once, here: compressing or decompressing the
  // page's script again on every request costs more than the request itself.
  std::map<const veltrin::Asset*, Served> served;
  for (const veltrin::Asset& asset : context->assets.entries()) {
    auto body = veltrin::decompress(asset);
    if (!body) {
      std::cerr << "veltrin-bridge: " << asset.key << ": " << body.error() << "\n";
      return 101;
    }
    std::string type = veltrin::content_type_for(asset.key, *body);
    if (type == "text/html") *body = with_bridge(std::move(*body), key);
    served.emplace(&asset, Served{std::move(*body), std::move(type)});
  }
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string raw_path = req.target.substr(0, req.target.find('?'));
    const veltrin::Asset* asset = veltrin::lookup_asset(context->assets, raw_path);
    if (asset == nullptr) {
      res.status = 500;
      res.set_content("no page", "text/plain");
      return;
    }
    const Served& found = served.at(asset);
    // The page carries the key, so only it differs from its stored form.
    const bool stored = found.type != "text/html" && accepts_brotli(req.get_header_value("Accept-Encoding"));
    res.set_header("Vary", "Accept-Encoding");
    send_asked(req, res,
               stored ? std::string_view(reinterpret_cast<const char*>(asset->brotli.data()), asset->brotli.size())
                      : std::string_view(found.body),
               found.type);
    // A refused range has no content to decode.
    if (stored && res.status != 416) res.set_header("Content-Encoding", "br");
  });
  // Every POST reads its body through the cap, and runs nothing unless the body came whole.
  server.Post(".*", [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    bool too_large = false;
    const bool whole = read([&](const char* data, std::size_t size) {
      too_large = body.size() + size > kMaxBody;
      if (!too_large) body.append(data, size);
      return !too_large;
    });
    if (too_large) {
      res.status = 413;
      res.set_header("Connection", "close");
      return;
    }
    if (!whole) {
      res.status = 400;
      res.set_content("The request's body did not arrive whole", "text/plain");
      return;
    }
    if (req.path != "/invoke") {
      res.status = 404;
      return;
    }
    // Only the page served here gets answers; the host is already known to be ours.
    if (req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
      res.status = 403;
      res.set_content("veltrin-bridge answers only its own page", "text/plain");
      return;
    }
    auto request = veltrin::parse_bridge_request(body, key);
    veltrin::InvokeAnswer answer{false, veltrin::json_string(request ? "" : request.error())};
    if (request) {
      std::lock_guard lock(one_at_a_time);
      bool answered = false;
      veltrin::Invocation inv{request->cmd, std::move(request->args),
                              [&](veltrin::InvokeAnswer a) {
                                answer = std::move(a);
                                answered = true;
                              },
                              app, app.state()};
      router.route(inv, {"main", true});
      if (!answered) {
        res.status = 500;
        return;
      }
    }
    res.set_content(veltrin::bridge_answer_text(answer), "application/json");
  });

  if (!server.listen_on_loopback(port)) {
    std::cerr << "veltrin-bridge: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::printf("veltrin-bridge: %s\n", pass.entry(origin).c_str());
  std::fflush(stdout);
  return server.serve() ? 0 : 1;
}
