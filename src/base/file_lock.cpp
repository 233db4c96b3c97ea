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

// Polls for the exclusive lock until the deadline (a blocking flock could only be bounded
// with a signal): 0 once it is held, else the error number, EWOULDBLOCK when the wait ran out.
int wait_for_lock(int fd, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(2);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& path, std::chrono::milliseconds wait, std::string_view busy_text) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(std::strerror(errno));
    if (const int code = wait_for_lock(fd.get(), deadline); code != 0)
      return fail(code == EWOULDBLOCK ? std::string(busy_text) : std::string(std::strerror(code)));
    if (still_at(fd.get(), path)) return FileLock(std::move(fd));
    // the file was replaced while this copy waited: the one at the name is taken instead
    ::flock(fd.get(), LOCK_UN);
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(busy_text));
  }
}

Result<FileLock> FileLock::acquire_folder(const std::string& folder, std::chrono::milliseconds wait,
                                          std::string_view busy_text) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return FileLock();
  const int code = wait_for_lock(fd.get(), std::chrono::steady_clock::now() + wait);
  if (code == EWOULDBLOCK) return fail(std::string(busy_text));
  return code == 0 ? FileLock(std::move(fd)) : FileLock();
}

void FileLock::release() {
  if (fd_) ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace veltrin
