/*
 * Resolves paths to their real form with realpath. real_path_of_existing_start handles paths whose
 * tail does not exist yet: it resolves the longest leading part it can and appends the rest
 * unchanged.
 */
#include "base/real_path.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/path_text.h"

namespace veltrin {

Result<std::string> real_path_following_links(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(std::strerror(EINVAL));
  // Given a null buffer, realpath allocates its result; the unique_ptr frees it with free.
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(std::string(path).c_str(), nullptr), &::free);
  if (!resolved) return fail(std::strerror(errno));
  return std::string(resolved.get());
}

std::string real_path_of_existing_start(std::string_view path) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(std::string(path), ec).native();
  if (ec) return std::string(path);
  std::string head = absolute;
  std::string rest;
  while (true) {
    // Example: for "/h/link/new/f.txt" with "new" missing, the head climbs to "/h/link", which
    // resolves, and "new/f.txt" is joined back on.
    if (auto real = real_path_following_links(head)) return rest.empty() ? std::move(*real) : join_path(*real, rest);
    const auto parent = parent_folder(head);
    const auto name = last_component(head);
    // When no leading part resolves, the unresolved absolute text is returned.
    if (!parent || !name) return absolute;
    rest = rest.empty() ? *name : join_path(*name, rest);
    head = *parent;
  }
}

}  // namespace veltrin
