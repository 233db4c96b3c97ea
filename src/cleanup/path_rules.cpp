/*
 * Splits, trims and compares Linux path texts by text alone, never asking the file system.
 * last_component walks back past trailing "/" and "." components to the name that counts, and both
 * file_name_of and parent_folder_of are built on it; normalize_path_text and
 * path_has_prefix_components work instead on the components that path_components gives.
 */
#include "cleanup/path_rules.h"

#include <vector>

#include "file_index/path_text.h"

namespace veltrin {
namespace {

struct LastComponent {
  std::string_view head;  // everything before the component, separators included
  std::string_view name;  // empty when there is none
};

// The last component that names something, skipping trailing separators and "." components.
LastComponent last_component(std::string_view path) {
  // For "/a/b/./", the trailing "/" goes first and leaves "/a/b/." with the name "."; the next
  // round gives head "/a/" and name "b".
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto sep = path.rfind('/');
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const std::string_view head = path.substr(0, path.size() - name.size());
    if (name != ".") return {head, name};
    path = head;
  }
  return {};
}

}  // namespace

std::optional<std::string> file_name_of(std::string_view path) {
  const LastComponent last = last_component(path);
  if (last.name.empty() || last.name == "..") return std::nullopt;
  return std::string(last.name);
}

std::optional<std::string> parent_folder_of(std::string_view path) {
  const LastComponent last = last_component(path);
  // An empty head means a bare relative name such as "a.txt", which names no folder.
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

bool path_has_prefix_components(std::string_view path, std::string_view prefix) {
  // An absolute and a relative text never match, not even "/a" and "a".
  if (is_absolute_path_text(path) != is_absolute_path_text(prefix)) return false;
  const auto whole = path_components(path);
  const auto head = path_components(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (head[i] != whole[i]) return false;
  return true;
}

}  // namespace veltrin
