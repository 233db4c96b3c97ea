/*
 * Expands a leading ~ of a move target into $HOME, refusing other users' homes.
 */
#include "cleanup/home_target.h"

#include <cstdlib>

#include "base/path_text.h"

namespace veltrin {

Result<std::string> home_target_folder(std::string_view target) {
  // The first component, up to the first slash or the end: "~/Docs" gives "~", "~name/x" gives
  // "~name".
  const std::string_view first = target.substr(0, target.find('/'));
  if (first != "~")
    return fail("Another user's home folder (" + std::string(first) + ") cannot be a target folder; use ~ for your own.");
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_absolute_path_text(home))
    return fail("Could not find your home folder: HOME is not an absolute path.");
  return normalize_path_text(join_path(home, target.substr(first.size())));
}

}  // namespace veltrin
