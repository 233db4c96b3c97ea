#include "cleanup/own_files.h"

#include <stdlib.h>

#include <memory>

#include "base/path_text.h"


namespace veltrin {
namespace {

// The real path of the longest start of `path` that exists, with the rest appended as it is.
std::string real_path_text(const std::string& path) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).native();
  if (ec) return path;
  std::string head = absolute;
  std::string rest;
  while (true) {
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(head.c_str(), nullptr), &::free);
    if (real) return rest.empty() ? std::string(real.get()) : join_path(real.get(), rest);
    const auto parent = parent_folder(head);
    const auto name = last_component(head);
    if (!parent || !name) return absolute;
    rest = rest.empty() ? *name : join_path(*name, rest);
    head = *parent;
  }
}

}  // namespace

OwnFiles::OwnFiles(const std::filesystem::path& data_folder, std::string_view stash_name)
    : data_(real_path_text(data_folder.native())), stash_(real_path_text(join_path(data_, stash_name))) {}

bool OwnFiles::hold(const std::string& path) const {
  if (!is_usable_path_text(path)) return false;
  const std::string real = real_path_text(path);
  return path_starts_with_components(real, data_) && !path_starts_with_components(real, stash_);
}

}  // namespace veltrin
