/*
 * Describes the application for the shell: the development server URL and version as parsed
 * values, per-window settings with their defaults, the app configuration, package facts, the
 * window icon and the capability, gathered in one AppContext. build_app_context fills it, and
 * main_window reads the first window entry.
 */
#pragma once
// What the shell is told about the application it runs; built once at start, then read-only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/asset_table.h"
#include "shell/capability.h"

namespace veltrin {

struct DevServerUrl {
  std::string scheme;
  std::string host;
  // Stays 0 when the parsed URL names no port.
  std::uint16_t port = 0;
  std::string path;
  static Result<DevServerUrl> parse(std::string_view text);
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  static Result<SemVer> parse(std::string_view text);
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool https_scheme = false;
  bool javascript = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  DevServerUrl dev_url;
  std::string frontend_dist;
  std::vector<std::string> icon_files;
  std::optional<std::string> csp;  // none: the page gets no content-security policy
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 8-bit RGBA, unpremultiplied, rows from the top.
struct WindowIcon {
  int width = 0;
  int height = 0;
  // Should hold width times height times four bytes. The span does not own them, so the pixels
  // must outlive the icon.
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;
  Capability capability;
  // AssetTable keeps only a span of its entries, so copying the context copies no asset bytes.
  AssetTable assets;

  // Needs a non-empty window list; build_app_context puts the main window there.
  const WindowConfig& main_window() const { return config.windows.front(); }
};

// Fails only if one of its constants does not parse.
Result<AppContext> build_app_context(AssetTable assets);

}  // namespace veltrin
