#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace veltrin {

namespace {

// Whether the open file is still the one at `path`: the file may have been deleted or replaced
// since it was opened, and a lock on a file that no longer has the name keeps no one out.
bool still_at(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& path, std::chrono::milliseconds wait, std::string_view busy_text) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Polled rather than blocking: a blocking flock could only be bounded with a signal.
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(std::strerror(errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return fail(std::strerror(errno));
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return fail(std::string(busy_text));
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (still_at(fd.get(), path)) return FileLock(std::move(fd));
    // the file was replaced while this copy waited: the one at the name is taken instead
    ::flock(fd.get(), LOCK_UN);
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(busy_text));
  }
}

void FileLock::release() {
  if (fd_) ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace veltrin
