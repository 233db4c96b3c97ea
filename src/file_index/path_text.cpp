/*
 * Text operations on stored path strings, where a run of '/' or a trailing '/' marks a single
 * boundary, plus the walk's folder-name filter. Only real_path consults the file system, through
 * realpath. refuse_nul_byte only inspects the text.
 */
#include "file_index/path_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"

namespace veltrin {
namespace {

// Matched against whole names with ASCII case ignored; a name starting with '.' is skipped by a
// separate test.
constexpr std::array<std::string_view, 10> kSkipFolderNames{
    ".git",    "target",        "appdata",           "windows",           "library",
    "node_modules", "$recycle.bin", "program files", "program files (x86)", "system volume information"};

}  // namespace

std::string_view cut_trailing_separators(std::string_view text) {
  while (!text.empty() && is_path_separator(text.back())) text.remove_suffix(1);
  return text;
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  path = cut_trailing_separators(path);
  prefix = cut_trailing_separators(prefix);
  if (path == prefix) return true;
  // Example: "/a/bc" under "/a/b" fails here, because the byte after the prefix is 'c', not '/'.
  if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return false;
  return is_path_separator(path[prefix.size()]);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // The loop runs one past the end so that the last component is emitted even without a trailing
  // separator.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_path_separator(path[i])) continue;
    const std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != ".") components.push_back(part);
    start = i + 1;
  }
  return components;
}

std::string file_name_text(std::string_view path) {
  const auto components = path_components(path);
  if (components.empty() || components.back() == "..") return std::string(path);
  return std::string(components.back());
}

// Examples: "/a/b/" gives "/a", "/a" gives "/", "/" and "" give nothing, and "name" gives an empty
// text.
std::optional<std::string_view> parent_path_text(std::string_view path) {
  const std::string_view cut = cut_trailing_separators(path);
  if (cut.empty()) return std::nullopt;
  std::size_t sep = cut.size();
  while (sep > 0 && !is_path_separator(cut[sep - 1])) --sep;
  if (sep == 0) return std::string_view();  // a bare name: its parent is the empty text
  const std::string_view parent = cut_trailing_separators(cut.substr(0, sep));
  if (parent.empty()) return cut.substr(0, 1);  // directly below the root
  return parent;
}

namespace {

bool ascii_equal_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool should_visit(std::string_view name) {
  // Plain ASCII names, nearly all of a walk's, are decided without a lowered copy.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // An empty name is visited; a name starting with '.' never is.
    if (name.empty()) return true;
    if (name.front() == '.') return false;
    return std::none_of(kSkipFolderNames.begin(), kSkipFolderNames.end(),
                        [&](std::string_view skip) { return ascii_equal_ignoring_case(name, skip); });
  }
  const std::string lower = to_lower(name);
  if (lower.empty()) return true;
  if (lower.front() == '.') return false;
  for (const auto skip : kSkipFolderNames)
    if (lower == skip) return false;
  return true;
}

// No separator is added after an empty folder or one already ending in '/': ("/", "x") gives "/x",
// and ("", "x") gives "x".
std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

Result<std::string> real_path(std::string_view path) {
  // A NUL would cut the path short and resolve some other one.
  if (path.find('\0') != std::string_view::npos) return fail(std::strerror(EINVAL));
  // With a null buffer, realpath allocates the result, which the unique_ptr releases with free;
  // when it returns null, errno names the failure.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!resolved) return fail(std::strerror(errno));
  return std::string(resolved.get());
}

// The message carries the same prefix that add_scan_root uses for a folder it cannot read.
Status refuse_nul_byte(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(std::string("Could not read folder: ") + std::strerror(EINVAL));
  return {};
}

}  // namespace veltrin
