#pragma once
// What stands at a path, for the checks before a file is moved.
#include <string>

namespace veltrin {

// A regular file that is not a link: what an action can move and a revert can bring back.
// A link, like a folder, counts as a file that is gone.
bool regular_file_at(const std::string& path);
// Anything at all, the last component not followed (a dangling link included): a name that
// is taken.
bool anything_at_no_follow(const std::string& path);

// Two entries of open folders that are regular files (no links) and one file, or copies of
// one another: the same bytes, size, modification time and permission bits.
bool same_file_contents(int folder_a, const std::string& name_a, int folder_b, const std::string& name_b);

}  // namespace veltrin
