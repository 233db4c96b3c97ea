/*
 * Parses the fixed development URL and version text and assembles the context the shell runs with:
 * one main window, the app configuration, package facts, the built-in window icon, the default
 * capability and the embedded asset table. The URL and version parsers share one strict number
 * reader, and build_app_context returns the first parse error it meets instead of a context.
 */
#include "shell/app_context.h"

#include <charconv>

#include "shell/default_window_icon.h"

namespace veltrin {

namespace {

// Accepts digits only, with no sign, no trailing text and no leading zero except the single digit
// "0". Values past the 64-bit range fail through from_chars. For example, "80" gives 80, while
// "080", "8a" and "" are refused.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  const bool leading_zero = text.size() > 1 && text.front() == '0';
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || leading_zero)
    return fail("invalid " + std::string(what) + " `" + std::string(text) + "`");
  return n;
}

}  // namespace

Result<DevServerUrl> DevServerUrl::parse(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("invalid URL `" + std::string(text) + "`: no scheme");
  DevServerUrl url;
  url.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const auto colon = authority.rfind(':');
  url.host = std::string(authority.substr(0, colon));
  if (url.host.empty()) return fail("invalid URL `" + std::string(text) + "`: empty host");
  if (colon != std::string_view::npos) {
    auto port = parse_number(authority.substr(colon + 1), "port");
    // The range check comes before the narrowing cast, so "70000" is refused rather than wrapped.
    if (!port || *port > 65535) return fail("invalid URL `" + std::string(text) + "`: invalid port");
    url.port = static_cast<std::uint16_t>(*port);
  }
  return url;
}

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return fail("invalid version `" + std::string(text) + "`");
    auto n = parse_number(rest.substr(0, dot), "version");
    if (!n) return fail("invalid version `" + std::string(text) + "`");
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

Result<AppContext> build_app_context(AssetTable assets) {
  auto dev_url = DevServerUrl::parse("http://localhost:1420/");
  if (!dev_url) return std::move(dev_url).take_error();
  auto version = SemVer::parse("0.1.0");
  if (!version) return std::move(version).take_error();
  auto capability = default_capability();
  if (!capability) return std::move(capability).take_error();

  WindowConfig main;
  main.label = "main";
  main.title = "Veltrin";
  main.url = "index.html";
  main.width = 1240;
  main.height = 820;
  main.min_width = 980;
  main.min_height = 680;

  AppConfig config{
      .product_name = "Veltrin",
      .version = "0.1.0",
      .identifier = "com.drovanet.veltrin",
      .windows = {main},
      .dev_url = std::move(*dev_url),
      .frontend_dist = "../dist",
      .icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                     "icons/icon.ico"},
      .csp = std::nullopt,
  };
  PackageInfo package{
      .name = "Veltrin",
      .version = *version,
      .authors = "Orvek",
      .description = "Configurable local file manager",
      .package_name = "veltrin",
  };
  return AppContext{
      .config = std::move(config),
      .package = std::move(package),
      .default_window_icon = {kDefaultWindowIconSize, kDefaultWindowIconSize, default_window_icon_rgba()},
      .capability = std::move(*capability),
      .assets = assets,
  };
}

}  // namespace veltrin
