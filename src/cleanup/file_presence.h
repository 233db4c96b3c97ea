#pragma once
// What stands at a path, for the checks before a file is moved.
#include <string>

namespace veltrin {

// A regular file, links followed: what an action can move and a revert can bring back.
bool regular_file_at(const std::string& path);
// Anything at all, a dangling link included: a name that is taken.
bool anything_at(const std::string& path);

}  // namespace veltrin
