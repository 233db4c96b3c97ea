#pragma once
// A move's target folder written as in a shell or the desktop's path bar: "~" alone, or
// "~" followed by "/", is the user's home folder ($HOME).
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin {

// The target (trimmed, beginning with "~") as an absolute folder with "." and ".." resolved.
// Another user's home folder ("~name/...") is refused, as is a target when HOME is not an
// absolute path.
Result<std::string> home_target_folder(std::string_view target);

}  // namespace veltrin
