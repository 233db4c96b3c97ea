#include "shell/data_dir.h"

#include <cstdlib>

namespace veltrin {

namespace {

bool usable(const char* dir) { return dir != nullptr && dir[0] == '/'; }

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const char* xdg_data_home, const char* home,
                                                   const std::string& identifier) {
  // A blank or relative XDG_DATA_HOME is ignored, as the XDG rules say.
  if (usable(xdg_data_home)) return std::filesystem::path(xdg_data_home) / identifier;
  if (usable(home)) return std::filesystem::path(home) / ".local" / "share" / identifier;
  return fail("neither XDG_DATA_HOME nor HOME is an absolute path");
}

Result<std::filesystem::path> DesktopApp::app_data_dir() const {
  return resolve_app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), identifier_);
}

}  // namespace veltrin
