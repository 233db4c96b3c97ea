/*
 * Maps a suggestion's free-text action, trimmed and lowercased, to one of the three action names
 * the log stores.
 */
#include "cleanup/action_kind.h"

#include "base/text.h"

namespace veltrin {

std::string normalize_action(std::string_view action) {
  const std::string lowered = to_lower(trim_white_space(action));
  if (lowered == "stash" || lowered == "archive" || lowered == "delete") return "stash";
  if (lowered == "rename") return "rename";
  return "move";
}

}  // namespace veltrin
