/*
 * Turns the XDG variables and HOME into one application's per-user data and cache folders, and can
 * also create them as private folders. The two free resolvers take the variable values as
 * arguments, so their result depends only on their inputs. The DesktopApp methods read the
 * environment afresh at each call and pass it in. The private variants resolve the path first,
 * then hand it to make_private_folder and pass any error through as it is.
 */
#include "shell/data_dir.h"

#include <cstdlib>

#include "base/private_files.h"

namespace veltrin {

namespace {

// Null, empty and relative values all fail the same test, because only a string that starts with
// '/' passes.
bool usable(const char* dir) { return dir != nullptr && dir[0] == '/'; }

// A blank or relative XDG variable is ignored, as the XDG rules say.
Result<std::filesystem::path> resolve_xdg_dir(const char* xdg_dir, const char* xdg_name, const char* home,
                                              const std::filesystem::path& below_home,
                                              const std::string& identifier) {
  if (usable(xdg_dir)) return std::filesystem::path(xdg_dir) / identifier;
  // For example, with the XDG variable unset, HOME "/home/u", below_home ".local/share" and
  // identifier "app", the result is /home/u/.local/share/app.
  if (usable(home)) return std::filesystem::path(home) / below_home / identifier;
  return fail(std::string("neither ") + xdg_name + " nor HOME is an absolute path");
}

Result<std::filesystem::path> made_private(Result<std::filesystem::path> dir) {
  // A failed resolve is returned without touching the filesystem.
  if (!dir) return dir;
  if (auto st = make_private_folder(dir->native()); !st) return std::move(st).take_error();
  return dir;
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const char* xdg_data_home, const char* home,
                                                   const std::string& identifier) {
  return resolve_xdg_dir(xdg_data_home, "XDG_DATA_HOME", home, ".local/share", identifier);
}

Result<std::filesystem::path> resolve_app_cache_dir(const char* xdg_cache_home, const char* home,
                                                    const std::string& identifier) {
  return resolve_xdg_dir(xdg_cache_home, "XDG_CACHE_HOME", home, ".cache", identifier);
}

Result<std::filesystem::path> DesktopApp::app_data_dir() const {
  return resolve_app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), identifier_);
}

Result<std::filesystem::path> DesktopApp::app_cache_dir() const {
  return resolve_app_cache_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), identifier_);
}

Result<std::filesystem::path> DesktopApp::private_data_dir() const { return made_private(app_data_dir()); }

Result<std::filesystem::path> DesktopApp::private_cache_dir() const { return made_private(app_cache_dir()); }

}  // namespace veltrin
