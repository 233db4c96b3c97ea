#pragma once
// Path tests on stored path texts. Only `/` separates components: on Linux a backslash
// is an ordinary character of a file name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace veltrin {

inline bool is_path_separator(char c) { return c == '/'; }

// The text without its trailing separators.
std::string_view cut_trailing_separators(std::string_view text);

// Whether `path` is the folder `prefix` or lies below it; exact bytes, case included.
bool path_starts_with(std::string_view path, std::string_view prefix);

// The last component (trailing separators and "." components ignored), or the whole
// text when there is none (the root, or a path ending in "..").
std::string file_name_text(std::string_view path);

// The components that name something: split at "/", empty and "." components left out.
std::vector<std::string_view> path_components(std::string_view path);

// The path without its last component; absent when the path is a root or empty.
std::optional<std::string_view> parent_path_text(std::string_view path);

// Whether a folder or walk entry of this name is looked into.
bool should_visit(std::string_view name);

// The folder joined with an entry name, with the platform separator between them.
std::string join_path(std::string_view folder, std::string_view name);

// The path with every link, "." and ".." resolved (it must exist); the error is the
// system's message.
Result<std::string> real_path(std::string_view path);

// Refuses a path holding a NUL byte, which the system would silently cut short there.
Status refuse_nul_byte(std::string_view path);

}  // namespace veltrin
