#pragma once
// Real paths: every link followed, "." and ".." resolved, as the system sees them now.
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin {

// The real path of an existing path, every link followed; the error is the system's message.
// A path holding a NUL byte is refused, since the system would cut it short there.
Result<std::string> real_path_following_links(std::string_view path);

// The real path (links followed) of the longest start of `path` that exists, made absolute
// against the current folder, with the rest appended as it is; for a path that need not
// exist yet.
std::string real_path_of_existing_start(std::string_view path);

}  // namespace veltrin
