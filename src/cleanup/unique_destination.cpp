/*
 * Finds a free destination by trying numbered names in the same folder, each checked with
 * anything_at_no_follow, and stops at the first unused one.
 */
#include "cleanup/unique_destination.h"

#include <optional>

#include "cleanup/file_presence.h"
#include "base/path_text.h"


namespace veltrin {

Result<std::string> unique_destination(const std::string& path) {
  if (!anything_at_no_follow(path)) return path;
  const std::string folder = parent_folder(path).value_or("");
  const std::string name = last_component(path).value_or("");
  // ".profile" and ".." are their own stem; "notes." has an empty extension
  std::string stem = name;
  std::optional<std::string> extension;
  // Splits at the last dot, so "a.tar.gz" is tried as "a.tar (1).gz".
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0 && name != "..") {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  // An empty name is tried as "file (1)", "file (2)" and so on.
  if (stem.empty()) stem = "file";

  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")";
    if (extension) candidate += "." + *extension;
    candidate = join_path(folder, candidate);
    if (!anything_at_no_follow(candidate)) return candidate;
  }
  return fail("Could not find a free name for " + path + ": every numbered name up to 9999 is taken.");
}

}  // namespace veltrin
