#pragma once
// Path texts by the Linux rules: "/" alone separates components, a path that begins with
// "/" is absolute, and empty and "." components carry no name.
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// The last component; none for a root, an empty text or a path that ends in "..".
std::optional<std::string> file_name_of(std::string_view path);

// The path without its last component ("/a.txt" gives "/"); none for a root, an empty
// text, a path that ends in "..", and a bare relative name, which has no folder to name.
std::optional<std::string> parent_folder_of(std::string_view path);

inline bool is_absolute_path_text(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Whether `prefix` is `path` or a folder above it, compared by whole components, exactly.
bool path_has_prefix_components(std::string_view path, std::string_view prefix);

// The path with "." components, repeated "/" and trailing "/" dropped and each ".." taken
// with the component before it, by text alone: the path a file moved there really has. A ".."
// at the root stays at the root; leading ".." of a relative path stay. The empty text gives ".".
std::string normalize_path_text(std::string_view path);

// Whether the text can be handed to the file system as it stands: a NUL byte would cut it short.
inline bool is_usable_path_text(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

}  // namespace veltrin
