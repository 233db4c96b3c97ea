#include "cleanup/own_files.h"

#include "base/path_text.h"
#include "base/real_path.h"

namespace veltrin {
namespace {

// The real path of the longest start of `path` that exists, with the rest appended as it is.
std::string real_path_text(const std::string& path) { return real_path_of_existing_start(path); }

}  // namespace

OwnFiles::OwnFiles(const std::filesystem::path& data_folder, std::string_view stash_name)
    : data_(real_path_text(data_folder.native())), stash_(real_path_text(join_path(data_, stash_name))) {}

bool OwnFiles::hold(const std::string& path) const {
  if (!is_usable_path_text(path)) return false;
  const std::string real = real_path_text(path);
  return path_starts_with_components(real, data_) && !path_starts_with_components(real, stash_);
}

}  // namespace veltrin
