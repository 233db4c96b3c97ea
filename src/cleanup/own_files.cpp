#include "cleanup/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "base/file_descriptor.h"
#include "base/path_text.h"
#include "base/real_path.h"

namespace veltrin {
namespace {

// The real path of the longest start of `path` that exists, with the rest appended as it is.
std::string real_path_text(const std::string& path) { return real_path_of_existing_start(path); }

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool is(const struct stat& st) const { return known && st.st_dev == dev && st.st_ino == ino; }
};

FolderId id_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

}  // namespace

OwnFiles::OwnFiles(const std::filesystem::path& data_folder, std::string_view stash_name)
    : data_(real_path_text(data_folder.native())), stash_(real_path_text(join_path(data_, stash_name))) {}

bool OwnFiles::hold(const std::string& path) const {
  if (!is_usable_path_text(path)) return false;
  const std::string real = real_path_text(path);
  return path_starts_with_components(real, data_) && !path_starts_with_components(real, stash_);
}

bool OwnFiles::hold_folder(int folder) const {
  const FolderId data = id_of(data_);
  if (!data.known) return false;  // no data folder: nothing of the program's to protect
  const FolderId stash = id_of(stash_);
  FileDescriptor at(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat here {};
  if (!at || ::fstat(at.get(), &here) != 0) return true;  // what cannot be told is refused
  // Folders nest far less deep than this; the bound only keeps a loop finite.
  for (int depth = 0; depth < 4096; ++depth) {
    if (stash.is(here)) return false;
    if (data.is(here)) return true;
    FileDescriptor up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up || ::fstat(up.get(), &above) != 0) return true;
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // the root
    at = std::move(up);
    here = above;
  }
  return true;
}

bool OwnFiles::is_stash(int folder) const {
  struct stat st {};
  return ::fstat(folder, &st) == 0 && id_of(stash_).is(st);
}

Error own_file_refused(const std::string& path) {
  return fail("This file belongs to Veltrin itself and cannot be moved: " + path);
}

Error own_folder_refused(const std::string& folder) {
  return fail("Files cannot be moved into Veltrin's own data folder: " + folder);
}

}  // namespace veltrin
