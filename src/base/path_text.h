#pragma once
// Path texts by the Linux rules: "/" alone separates components (a backslash is an ordinary
// character of a file name), a path that begins with "/" is absolute, and empty and "."
// components carry no name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

inline bool is_path_separator(char c) { return c == '/'; }
inline bool is_absolute_path_text(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Whether the text can be handed to the file system as it stands: a NUL byte would cut it short.
inline bool is_usable_path_text(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

// The text without its trailing separators.
std::string_view cut_trailing_separators(std::string_view text);

// The components that name something: split at "/", empty and "." components left out.
std::vector<std::string_view> path_components(std::string_view path);

// The last component; none for a root, an empty text or a path that ends in "..".
std::optional<std::string> last_component(std::string_view path);

// The last component as above, or the whole text when there is none.
std::string file_name_text(std::string_view path);

// The folder that holds the path ("/a.txt" gives "/"); none for a root, an empty text, a
// path that ends in "..", and a bare relative name, which names no folder.
std::optional<std::string> parent_folder(std::string_view path);

// The text before the last component, trailing separators cut ("/a.txt" gives "/"); the
// empty text for a bare name; none for a root or an empty text.
std::optional<std::string_view> parent_text_or_empty(std::string_view path);

// Whether `path` is `folder` or lies below it, by the bytes of the texts (trailing separators
// aside): "/a//b" is not below "/a/b".
bool path_starts_with(std::string_view path, std::string_view folder);

// Whether `path` is `folder` or lies below it, comparing whole components exactly
// (empty and "." components aside).
bool path_starts_with_components(std::string_view path, std::string_view folder);

// The path with "." components, repeated "/" and trailing "/" dropped and each ".." taken
// with the component before it, by text alone: the path a file moved there really has. A ".."
// at the root stays at the root; leading ".." of a relative path stay. The empty text gives ".".
std::string normalize_path_text(std::string_view path);

// The folder joined with an entry name, one "/" between them.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace veltrin
