#include "base/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/file_descriptor.h"
#include "base/path_text.h"

namespace veltrin {
namespace {

Error system_error(int code) { return fail(std::strerror(code)); }

// Group and other bits off; the owner's stay as they are.
mode_t owner_only(mode_t mode) { return mode & 07777 & ~mode_t{077}; }

// The path (a link followed) narrowed to its owner; false with errno when that fails.
bool narrow(const std::string& path, const struct stat& seen) {
  return (seen.st_mode & 077) == 0 || ::chmod(path.c_str(), owner_only(seen.st_mode)) == 0;
}

}  // namespace

Status make_private_folder(const std::string& folder) {
  if (!is_usable_path_text(folder)) return system_error(EINVAL);
  std::string prefix = is_absolute_path_text(folder) ? "/" : "";
  for (const std::string_view component : path_components(folder)) {
    prefix = prefix.empty() ? std::string(component) : join_path(prefix, component);
    struct stat seen {};
    if (::stat(prefix.c_str(), &seen) == 0) {
      if (!S_ISDIR(seen.st_mode)) return system_error(ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return system_error(errno);
    // mkdir applies the umask; the chmod gives the folder exactly its owner's bits
    if (::mkdir(prefix.c_str(), kPrivateFolderMode) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: not ours to change
      return system_error(errno);
    }
    if (::chmod(prefix.c_str(), kPrivateFolderMode) != 0) return system_error(errno);
  }
  struct stat seen {};
  if (::stat(folder.c_str(), &seen) != 0 || !narrow(folder, seen)) return system_error(errno);
  return {};
}

Status make_private_file(const std::string& path) {
  if (!is_usable_path_text(path)) return system_error(EINVAL);
  const FileDescriptor made(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
  if (made) {
    // open applies the umask; the file gets exactly its owner's read and write
    if (::fchmod(made.get(), kPrivateFileMode) != 0) return system_error(errno);
    return {};
  }
  if (errno != EEXIST) return system_error(errno);
  return narrow_file_if_present(path);
}

Status narrow_file_if_present(const std::string& path) {
  if (!is_usable_path_text(path)) return system_error(EINVAL);
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) return errno == ENOENT ? Status{} : Status(system_error(errno));
  if (!narrow(path, seen)) return system_error(errno);
  return {};
}

}  // namespace veltrin
