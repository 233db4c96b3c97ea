/*
 * Checks what stands at a path, without following a final link, and whether two folder entries
 * hold one file or identical copies.
 */
#include "cleanup/file_presence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/file_descriptor.h"
#include "base/path_text.h"

namespace veltrin {

bool regular_file_at(const std::string& path) {
  struct stat st {};
  // lstat, so a link to a regular file fails S_ISREG and counts as gone.
  return is_usable_path_text(path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool anything_at_no_follow(const std::string& path) {
  struct stat st {};
  return is_usable_path_text(path) && ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t read_full(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    // A read interrupted by a signal is retried; any other error answers -1.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // Returning short only at end of file keeps the two files' reads aligned buffer by buffer.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool same_file_contents(int folder_a, const std::string& name_a, int folder_b, const std::string& name_b) {
  struct stat sa {}, sb {};
  if (::fstatat(folder_a, name_a.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(folder_b, name_b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sa.st_mode) ||
      !S_ISREG(sb.st_mode))
    return false;
  // One device and inode means the same file under two names, equal without reading.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // A differing size, permission bits or modification time settles it before any byte is read.
  if (sa.st_size != sb.st_size || (sa.st_mode & 0777) != (sb.st_mode & 0777) ||
      sa.st_mtim.tv_sec != sb.st_mtim.tv_sec || sa.st_mtim.tv_nsec != sb.st_mtim.tv_nsec)
    return false;
  // O_NONBLOCK: a FIFO put in a file's place must not hang the command
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const FileDescriptor in_a(::openat(folder_a, name_a.c_str(), kFlags)), in_b(::openat(folder_b, name_b.c_str(), kFlags));
  if (!in_a || !in_b) return false;
  std::vector<char> buf_a(1 << 16), buf_b(1 << 16);
  for (;;) {
    const ssize_t n_a = read_full(in_a.get(), buf_a.data(), buf_a.size());
    const ssize_t n_b = read_full(in_b.get(), buf_b.data(), buf_b.size());
    if (n_a < 0 || n_b < 0 || n_a != n_b || !std::equal(buf_a.begin(), buf_a.begin() + n_a, buf_b.begin())) return false;
    // Equal counts of zero mean both files ended together after matching throughout.
    if (n_a == 0) return true;
  }
}

}  // namespace veltrin
