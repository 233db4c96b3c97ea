#include "cleanup/move_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_descriptor.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/unfinished_copy.h"
#include "cleanup/move_steps.h"
#include "cleanup/own_files.h"

namespace veltrin {
namespace {

Error system_error_text(int code) { return fail(std::strerror(code)); }
Error last_system_error() { return system_error_text(errno); }
// The system's text with the path it concerns.
Error system_error_at(int code, const std::string& path) { return fail(std::string(std::strerror(code)) + ": " + path); }
Error last_system_error_at(const std::string& path) { return system_error_at(errno, path); }

MoveStepHook& step_hook() {
  static MoveStepHook hook;
  return hook;
}

void reached(MoveStep step) {
  if (const MoveStepHook& hook = step_hook()) hook(step);
}

std::atomic<bool> no_replace_rename_missing{false};

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (no_replace_rename_missing.load(std::memory_order_relaxed)) {
    errno = EINVAL;  // as on a file system without it
    return -1;
  }
  return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The very file that was read or written, not written to since: same device and inode, same
// size and modification time.
bool unchanged(const struct stat& now, const struct stat& start) {
  return S_ISREG(now.st_mode) && same_file(now, start) && now.st_size == start.st_size &&
         now.st_mtim.tv_sec == start.st_mtim.tv_sec && now.st_mtim.tv_nsec == start.st_mtim.tv_nsec;
}

Error changed_while_moving(const std::string& source) {
  return fail("The file changed while it was being moved, so it was left where it was: " + source);
}

Error copy_gone(const std::string& source) {
  return fail("The copy at the new place was removed or replaced before the move finished, so the file was left "
              "where it was: " + source);
}

// The copy's temporary name up to its random letters, the file's name cut so that the whole
// fits the file system's limit.
std::string unfinished_copy_prefix(std::string_view name) {
  const std::size_t suffix =
      kUnfinishedCopyMarker.size() + kUnfinishedCopyRandomLength + kUnfinishedCopyEnding.size();
  return std::string(cut_at_char_boundary(name, NAME_MAX - suffix)) + std::string(kUnfinishedCopyMarker);
}

bool is_random_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The part of `entry` before its random letters when it has the shape of a temporary name
// ("…{marker}XXXXXX.part"), else none.
std::optional<std::string_view> unfinished_copy_name_prefix(std::string_view entry) {
  const std::size_t tail = kUnfinishedCopyRandomLength + kUnfinishedCopyEnding.size();
  if (entry.size() < kUnfinishedCopyMarker.size() + tail || !entry.ends_with(kUnfinishedCopyEnding))
    return std::nullopt;
  const std::string_view prefix = entry.substr(0, entry.size() - tail);
  if (!prefix.ends_with(kUnfinishedCopyMarker)) return std::nullopt;
  for (const char c : entry.substr(prefix.size(), kUnfinishedCopyRandomLength))
    if (!is_random_letter(c)) return std::nullopt;
  return prefix;
}

// Walks the folder's path one component at a time without following a link, making the
// folders that are missing when asked to.
Result<FileDescriptor> open_folder_as_named(const std::string& folder, bool create_missing) {
  FileDescriptor at(::open(is_absolute_path_text(folder) ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return last_system_error_at(folder);
  for (const std::string_view component : path_components(folder)) {
    const std::string name(component);
    FileDescriptor next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && create_missing) {
      if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return last_system_error_at(folder);
      next.reset(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) return last_system_error_at(folder);
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return last_system_error_at(folder);
    if (S_ISLNK(st.st_mode)) return folder_through_link(folder);
    if (!S_ISDIR(st.st_mode)) return system_error_at(ENOTDIR, folder);
    at = std::move(next);
  }
  return readable_where_allowed(std::move(at));
}

Result<FileDescriptor> open_destination_folder(const std::string& folder, bool follow_links) {
  if (!follow_links) return open_folder_as_named(folder, true);
  if (auto st = create_folders(folder); !st) return std::move(st).take_error();
  return open_folder_for_move(folder);
}

// 0, or the error number. What stands at `to` is never replaced.
int rename_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (rename_no_replace(from_dir, from.c_str(), to_dir, to.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Some file systems (network and FUSE ones) have no no-replace rename. A hard link never
  // replaces either; the old name goes once the new one stands. Without hard links as well
  // the move fails: a plain rename could replace a file that appeared meanwhile.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return errno;
  if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
    const int code = errno;
    ::unlinkat(to_dir, to.c_str(), 0);
    return code;
  }
  return 0;
}

// Flushes the folders a finished rename or delete changed, each once. The change has happened
// by then, so a failing flush does not turn it into a failure the caller would log as none.
void flush_changed_folders(int a, int b) {
  struct stat sa {}, sb {};
  ::fsync(a);
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || !same_file(sa, sb)) ::fsync(b);
}

// Puts the folder's entries on disk. A folder opened by path alone (one this user may not
// list) cannot be flushed by itself: the whole file system is, through `witness`, a file open on it.
bool flush_folder(int folder, int witness) {
  if (::fsync(folder) == 0) return true;
  return errno == EBADF && ::syncfs(witness) == 0;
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
// then a flush; `written` is set to the copy as it was left.
Status copy_into(int in, FileDescriptor& out, const struct stat& source, struct stat& written) {
  if (auto st = copy_bytes(in, out.get()); !st) return st;
  if (auto st = copy_user_attributes(in, out.get()); !st) return st;
  // the read, write and execute bits; a set-user-ID bit is not handed to a copy that the
  // mover owns
  if (::fchmod(out.get(), source.st_mode & 0777) != 0) return last_system_error();
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out.get(), times) != 0) return last_system_error();
  if (::fsync(out.get()) != 0) return last_system_error();
  if (::fstat(out.get(), &written) != 0) return last_system_error();
  if (!out.close()) return last_system_error();
  return {};
}

// An exclusively created, empty file in the folder, under a name that says it is an
// unfinished copy of `name`; `temporary` is set to that name.
Result<FileDescriptor> create_unfinished_copy(int folder, std::string_view name, std::string& temporary) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prefix = unfinished_copy_prefix(name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kUnfinishedCopyRandomLength] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return last_system_error();
    temporary = prefix;
    for (const unsigned char r : random) temporary += kLetters[r % kLetters.size()];
    temporary += kUnfinishedCopyEnding;
    FileDescriptor fd(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return fd;
    if (errno != EEXIST) return last_system_error();
  }
  return system_error_text(EEXIST);
}

// Removes the entry when it still is the file that `made` describes, left as it was.
void remove_if_still(int folder, const std::string& name, const struct stat& made, bool compare_contents) {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (compare_contents ? unchanged(now, made) : same_file(now, made)) ::unlinkat(folder, name.c_str(), 0);
}

struct Place {
  int folder;
  std::string name;
  std::string folder_text;  // for the texts
  std::string path;
};

// A failed rename or delete names what it concerns: a taken name the destination, a refusal
// the folder this user may not change (the destination's when it cannot be written), anything
// else the file.
Error move_failed(int code, const Place& from, const Place& to) {
  if (code == EEXIST) return system_error_at(code, to.path);
  if (code == EACCES || code == EPERM || code == EROFS)
    return system_error_at(code, ::faccessat(to.folder, ".", W_OK | X_OK, AT_EACCESS) != 0 ? to.folder_text
                                                                                             : from.folder_text);
  return system_error_at(code, from.path);
}

// Another file system: copy under a temporary name, give it the final name, and delete the
// source only while it is still the file that was copied and the final name still holds the
// copy. A failure at any point leaves the file at its source alone.
Status copy_then_delete(const Place& from, const std::string& source, const Place& to, const struct stat& seen) {
  reached(MoveStep::kCopyChosen);
  // O_NONBLOCK: a FIFO put in the file's place must not hang the command
  FileDescriptor in(::openat(from.folder, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return last_system_error();
  struct stat start {};
  if (::fstat(in.get(), &start) != 0) return last_system_error();
  if (!unchanged(start, seen)) return changed_while_moving(source);

  std::string temporary;
  auto out = create_unfinished_copy(to.folder, to.name, temporary);
  if (!out) return std::move(out).take_error();
  const FileDescriptor witness(::dup(out->get()));  // stays open on the destination's file system
  struct stat made {}, written {};
  Status st = ::fstat(out->get(), &made) == 0 && witness ? Status{} : Status(last_system_error());
  if (st) st = copy_into(in.get(), *out, start, written);
  if (st) reached(MoveStep::kCopyFlushed);
  if (st)
    if (const int code = rename_without_replacing(to.folder, temporary, to.folder, to.name); code != 0)
      st = move_failed(code, from, to);
  if (!st) {
    remove_if_still(to.folder, temporary, made, false);  // the file this copy created, and only that
    return st;
  }

  // the new directory entry is on disk before the source goes
  if (!flush_folder(to.folder, witness.get())) st = last_system_error();
  if (st) reached(MoveStep::kCopyNamed);
  if (st) {
    struct stat through_fd {}, at_source {};
    const bool still = ::fstat(in.get(), &through_fd) == 0 &&
                       ::fstatat(from.folder, from.name.c_str(), &at_source, AT_SYMLINK_NOFOLLOW) == 0 &&
                       unchanged(through_fd, start) && unchanged(at_source, start);
    if (!still) st = changed_while_moving(source);
  }
  if (st) {
    // Another process (a revert of this very move) may have taken the copy for a finished
    // one and deleted it: without the copy under its name, the source is the only file.
    struct stat at_destination {};
    if (::fstatat(to.folder, to.name.c_str(), &at_destination, AT_SYMLINK_NOFOLLOW) != 0 ||
        !unchanged(at_destination, written))
      return copy_gone(source);
  }
  if (st && ::unlinkat(from.folder, from.name.c_str(), 0) != 0) st = move_failed(errno, from, to);
  if (!st) {
    remove_if_still(to.folder, to.name, written, true);
    return st;
  }
  flush_changed_folders(from.folder, to.folder);
  reached(MoveStep::kSourceDeleted);
  return {};
}

}  // namespace

void set_move_step_hook(MoveStepHook hook) { step_hook() = std::move(hook); }

void set_no_replace_rename_missing(bool missing) { no_replace_rename_missing.store(missing); }

Error folder_through_link(const std::string& folder) {
  return fail("A link now stands in the way to this folder, so the file was left where it is: " + folder);
}

Status create_folders(const std::string& folder) {
  if (!is_usable_path_text(folder)) return system_error_text(EINVAL);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message() + ": " + folder);
  return {};
}

namespace {

// The move once the source's folder is open.
Status move_from(int from_folder, const std::string& source, const std::string& destination, const MoveGuard& guard) {
  const auto source_name = last_component(source);
  const auto destination_name = last_component(destination);
  if (!source_name || !destination_name) return system_error_text(EINVAL);
  struct stat seen {};
  if (::fstatat(from_folder, source_name->c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return last_system_error_at(source);
  if (!S_ISREG(seen.st_mode)) return fail("Only a regular file can be moved: " + source);
  if (guard.own && guard.own->hold_folder(from_folder)) return own_file_refused(source);

  const std::string destination_folder = parent_folder(destination).value_or(".");
  auto to = open_destination_folder(destination_folder, guard.follow_links_to_destination);
  if (!to) return std::move(to).take_error();
  if (guard.own && guard.own->hold_folder(to->get())) return own_folder_refused(destination_folder);
  UnfinishedCopies own_listing;
  (guard.leftovers ? *guard.leftovers : own_listing).remove(to->get(), *destination_name);

  const Place at{from_folder, *source_name, parent_folder(source).value_or("."), source},
      into{to->get(), *destination_name, destination_folder, destination};
  const int code = rename_without_replacing(at.folder, at.name, into.folder, into.name);
  if (code == 0) {
    flush_changed_folders(at.folder, into.folder);
    reached(MoveStep::kRenamed);
    return {};
  }
  // Only another file system calls for a copy; any other failure (a read-only or
  // append-only folder, a permission) would fail the delete after it as well.
  if (code != EXDEV) return move_failed(code, at, into);
  return copy_then_delete(at, source, into, seen);
}

}  // namespace

Status move_file(const std::string& source, const std::string& destination, const MoveGuard& guard) {
  if (!is_usable_path_text(source) || !is_usable_path_text(destination)) return system_error_text(EINVAL);
  if (!last_component(source)) return system_error_text(EINVAL);
  reached(MoveStep::kStarting);
  // Each folder is resolved once; every check and change below goes through its descriptor.
  auto from = open_folder_for_move(parent_folder(source).value_or("."));
  if (!from) return std::move(from).take_error();
  return move_from(from->get(), source, destination, guard);
}

Status move_file_from(int source_folder, const std::string& source, const std::string& destination,
                      const MoveGuard& guard) {
  if (!is_usable_path_text(source) || !is_usable_path_text(destination)) return system_error_text(EINVAL);
  reached(MoveStep::kStarting);
  return move_from(source_folder, source, destination, guard);
}

FileDescriptor readable_where_allowed(FileDescriptor by_path) {
  FileDescriptor readable(::openat(by_path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return readable ? std::move(readable) : std::move(by_path);
}

Result<FileDescriptor> open_folder_for_move(const std::string& folder) {
  if (!is_usable_path_text(folder)) return system_error_at(EINVAL, folder);
  FileDescriptor fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_system_error_at(folder);
  return readable_where_allowed(std::move(fd));
}

Result<FileDescriptor> open_folder_for_move_as_named(const std::string& folder) {
  if (!is_usable_path_text(folder)) return system_error_at(EINVAL, folder);
  return open_folder_as_named(folder, false);
}

void UnfinishedCopies::remove(int folder, std::string_view name) {
  struct stat at {};
  if (::fstat(folder, &at) != 0) return;
  auto listed = found_.find({at.st_dev, at.st_ino});
  if (listed == found_.end()) {
    listed = found_.emplace(std::pair{at.st_dev, at.st_ino}, Leftovers{}).first;
    const int listing = ::dup(folder);
    if (listing < 0) return;
    struct CloseDir {
      void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing));
    if (!dir) {
      ::close(listing);
      return;
    }
    ::rewinddir(dir.get());
    while (const struct dirent* entry = ::readdir(dir.get()))
      if (const auto prefix = unfinished_copy_name_prefix(entry->d_name))
        listed->second[std::string(*prefix)].emplace_back(entry->d_name);
  }
  const auto of_name = listed->second.find(unfinished_copy_prefix(name));
  if (of_name == listed->second.end()) return;
  // only what a copy creates: a regular file of this user with a single name
  for (const std::string& entry : of_name->second) {
    struct stat st {};
    if (::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && st.st_nlink == 1)
      ::unlinkat(folder, entry.c_str(), 0);
  }
  listed->second.erase(of_name);
}

}  // namespace veltrin
