#pragma once
#include <string>
#include <string_view>

namespace veltrin {

// The three actions an organization action can be: "stash", "rename" or "move".
// "archive" and "delete" become "stash" (a recoverable move), anything else "move".
std::string normalize_action(std::string_view action);

}  // namespace veltrin
