#include "cleanup/move_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "cleanup/move_steps.h"
#include "base/file_descriptor.h"
#include "base/path_text.h"


namespace veltrin {
namespace {

Error system_error_text(int code) { return fail(std::strerror(code)); }
Error last_system_error() { return system_error_text(errno); }

MoveStepHook& step_hook() {
  static MoveStepHook hook;
  return hook;
}

void reached(MoveStep step) {
  if (const MoveStepHook& hook = step_hook()) hook(step);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The very file that was read, not written to since: same device and inode, same size and
// modification time.
bool unchanged(const struct stat& now, const struct stat& start) {
  return S_ISREG(now.st_mode) && same_file(now, start) && now.st_size == start.st_size &&
         now.st_mtim.tv_sec == start.st_mtim.tv_sec && now.st_mtim.tv_nsec == start.st_mtim.tv_nsec;
}

Error changed_while_moving(const std::string& source) {
  return fail("The file changed while it was being moved, so it was left where it was: " + source);
}

// 0, or the error number. What stands at `to` is never replaced.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Some file systems (network and FUSE ones) have no no-replace rename. A hard link never
  // replaces either; the old name goes once the new one stands. Without hard links as well
  // the move fails: a plain rename could replace a file that appeared meanwhile.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int code = errno;
    ::unlink(to.c_str());
    return code;
  }
  return 0;
}

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_system_error();
    if (n == 0) return system_error_text(EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status copy_bytes(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (bool first = true;; first = false) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_system_error();
    if (n == 0) return {};
    if (auto st = write_all(out, buffer.data(), static_cast<std::size_t>(n)); !st) return st;
    if (first) reached(MoveStep::kCopyStarted);
  }
}

// A target file system may refuse an attribute (none at all, no room, a value too large):
// the file is moved without it.
bool refused_by_target(int code) {
  return code == ENOTSUP || code == EPERM || code == E2BIG || code == ENOSPC || code == ERANGE;
}

// The "user." extended attributes (tags, the address a download came from, ...).
Status copy_user_attributes(int in, int out) {
  ssize_t listed = ::flistxattr(in, nullptr, 0);
  if (listed < 0) return errno == ENOTSUP ? Status{} : last_system_error();
  std::vector<char> names(static_cast<std::size_t>(listed) + 1, '\0');
  listed = ::flistxattr(in, names.data(), names.size() - 1);
  if (listed < 0) return last_system_error();
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + listed; name += std::strlen(name) + 1) {
    if (!std::string_view(name).starts_with("user.")) continue;
    ssize_t size = ::fgetxattr(in, name, nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size));
      size = ::fgetxattr(in, name, value.data(), value.size());
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return last_system_error();
    }
    if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0) != 0 && !refused_by_target(errno))
      return last_system_error();
  }
  return {};
}

// Contents, user attributes, permission bits and times (a moved file must not look new),
// then a flush.
Status copy_into(int in, FileDescriptor& out, const struct stat& source) {
  if (auto st = copy_bytes(in, out.get()); !st) return st;
  if (auto st = copy_user_attributes(in, out.get()); !st) return st;
  // the read, write and execute bits; a set-user-ID bit is not handed to a copy that the
  // mover owns
  if (::fchmod(out.get(), source.st_mode & 0777) != 0) return last_system_error();
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out.get(), times) != 0) return last_system_error();
  if (::fsync(out.get()) != 0) return last_system_error();
  if (!out.close()) return last_system_error();
  return {};
}

// The new directory entry is flushed too, before the source goes.
Status sync_folder_of(const std::string& path) {
  const std::string folder = parent_folder(path).value_or(".");
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return last_system_error();
  if (::fsync(dir.get()) != 0) return last_system_error();
  return {};
}

// An exclusively created, empty file beside `destination`, under a name that says it is an
// unfinished copy; `path` is set to that name.
Result<FileDescriptor> create_unfinished_copy(const std::string& destination, std::string& path) {
  const std::string suffix = std::string(kUnfinishedCopyMarker) + "XXXXXX.part";
  const std::string name = last_component(destination).value_or("file");
  const std::string_view stem = cut_at_char_boundary(name, NAME_MAX - suffix.size());
  path = join_path(parent_folder(destination).value_or("."), std::string(stem) + suffix);
  FileDescriptor fd(::mkostemps(path.data(), static_cast<int>(std::string_view(".part").size()), O_CLOEXEC));
  if (!fd) return last_system_error();
  return fd;
}

// Removes the copy at `destination` when it still is the file this move made.
void remove_copy(const std::string& destination, const struct stat& made) {
  struct stat now {};
  if (::lstat(destination.c_str(), &now) == 0 && same_file(now, made)) ::unlink(destination.c_str());
}

// Another file system: copy under a temporary name, give it the final name, and delete the
// source only when it is still the file that was copied. A failure at any point leaves the
// file at its source alone.
Status copy_then_delete(const std::string& source, const std::string& destination, const struct stat& seen) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the command
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return last_system_error();
  struct stat start {};
  if (::fstat(in.get(), &start) != 0) return last_system_error();
  if (!unchanged(start, seen)) return changed_while_moving(source);

  std::string temporary;
  auto out = create_unfinished_copy(destination, temporary);
  if (!out) return std::move(out).take_error();
  struct stat made {};
  Status st = ::fstat(out->get(), &made) == 0 ? Status{} : Status(last_system_error());
  if (st) st = copy_into(in.get(), *out, start);
  if (st) reached(MoveStep::kCopyFlushed);
  if (st)
    if (const int code = rename_without_replacing(temporary, destination); code != 0) st = system_error_text(code);
  if (!st) {
    ::unlink(temporary.c_str());  // the file this copy created, and only that
    return st;
  }

  st = sync_folder_of(destination);
  if (st) reached(MoveStep::kCopyNamed);
  if (st) {
    struct stat through_fd {}, at_path {};
    const bool still = ::fstat(in.get(), &through_fd) == 0 && ::lstat(source.c_str(), &at_path) == 0 &&
                       unchanged(through_fd, start) && unchanged(at_path, start);
    if (!still) st = changed_while_moving(source);
  }
  if (st && ::unlink(source.c_str()) != 0) st = last_system_error();
  if (!st) {
    remove_copy(destination, made);
    return st;
  }
  reached(MoveStep::kSourceDeleted);
  return {};
}

}  // namespace

void set_move_step_hook(MoveStepHook hook) { step_hook() = std::move(hook); }

Status create_folders(const std::string& folder) {
  if (!is_usable_path_text(folder)) return system_error_text(EINVAL);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Status move_file(const std::string& source, const std::string& destination) {
  if (!is_usable_path_text(source) || !is_usable_path_text(destination)) return system_error_text(EINVAL);
  struct stat seen {};
  if (::lstat(source.c_str(), &seen) != 0) return last_system_error();
  if (!S_ISREG(seen.st_mode)) return fail("Only a regular file can be moved: " + source);
  if (const auto folder = parent_folder(destination))
    if (auto st = create_folders(*folder); !st) return st;
  const int code = rename_without_replacing(source, destination);
  if (code == 0) {
    reached(MoveStep::kRenamed);
    return {};
  }
  // Only another file system calls for a copy; any other failure (a read-only or
  // append-only folder, a permission) would fail the delete after it as well.
  if (code != EXDEV) return system_error_text(code);
  return copy_then_delete(source, destination, seen);
}

}  // namespace veltrin
