/*
 * Splits, compares and rewrites Linux path texts by their bytes alone, without touching the file
 * system. Most functions build on path_components, which splits at "/" and drops empty and "."
 * pieces. last_component and parent_folder instead use split_last_component, which also gives the
 * head before the name with its separators. Results returned as string_view point into the
 * caller's text, so that text must outlive them.
 */
#include "base/path_text.h"

namespace veltrin {
namespace {

struct LastComponent {
  std::string_view head;  // everything before the component, separators included
  std::string_view name;  // empty when there is none
};

// The last component that names something, skipping trailing separators and "." components.
LastComponent split_last_component(std::string_view path) {
  // Example: "/a/b/./" loses its trailing "/", gives the name "." and the head "/a/b/", and the
  // next round gives the name "b" and the head "/a/". A root "/" becomes empty and yields an empty
  // name.
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto sep = path.rfind('/');
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    // The head is cut by the name's length, so it keeps the separator that ends it.
    const std::string_view head = path.substr(0, path.size() - name.size());
    if (name != ".") return {head, name};
    path = head;
  }
  return {};
}

}  // namespace

std::string_view cut_trailing_separators(std::string_view text) {
  while (!text.empty() && is_path_separator(text.back())) text.remove_suffix(1);
  return text;
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  path = cut_trailing_separators(path);
  prefix = cut_trailing_separators(prefix);
  if (path == prefix) return true;
  if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return false;
  // The byte after the prefix must be a separator, so "/ab" is not below "/a". A root prefix cuts
  // to the empty text and then matches every absolute path.
  return is_path_separator(path[prefix.size()]);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // i runs up to size() inclusive so the last part is flushed too; "a//./b" gives {"a", "b"}.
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
  // With no component, or a last ".." that names no entry, the text is returned unchanged.
  if (components.empty() || components.back() == "..") return std::string(path);
  return std::string(components.back());
}

std::optional<std::string_view> parent_text_or_empty(std::string_view path) {
  const std::string_view cut = cut_trailing_separators(path);
  if (cut.empty()) return std::nullopt;
  std::size_t sep = cut.size();
  while (sep > 0 && !is_path_separator(cut[sep - 1])) --sep;
  if (sep == 0) return std::string_view();  // a bare name: its parent is the empty text
  const std::string_view parent = cut_trailing_separators(cut.substr(0, sep));
  if (parent.empty()) return cut.substr(0, 1);  // directly below the root
  return parent;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder gives the name alone, with no leading "/".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> last_component(std::string_view path) {
  const LastComponent last = split_last_component(path);
  if (last.name.empty() || last.name == "..") return std::nullopt;
  return std::string(last.name);
}

std::optional<std::string> parent_folder(std::string_view path) {
  const LastComponent last = split_last_component(path);
  // An empty head means a bare relative name; a head of "/" is kept because trimming stops at one
  // byte.
  if (last.name.empty() || last.name == ".." || last.head.empty()) return std::nullopt;
  std::string_view head = last.head;
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  return std::string(head);
}

std::string normalize_path_text(std::string_view path) {
  const bool absolute = is_absolute_path_text(path);
  std::vector<std::string_view> kept;
  for (const std::string_view part : path_components(path)) {
    if (part != "..") {
      kept.push_back(part);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!absolute) {
      kept.push_back(part);
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

bool path_starts_with_components(std::string_view path, std::string_view prefix) {
  // An absolute and a relative path never match, even with the same components.
  if (is_absolute_path_text(path) != is_absolute_path_text(prefix)) return false;
  const auto whole = path_components(path);
  const auto head = path_components(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (head[i] != whole[i]) return false;
  return true;
}

}  // namespace veltrin
