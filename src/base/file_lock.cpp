#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace veltrin {

Result<FileLock> FileLock::acquire(const std::string& path, std::chrono::milliseconds wait, std::string_view busy_text) {
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Polled rather than blocking: a blocking flock could only be bounded with a signal.
  auto pause = std::chrono::milliseconds(2);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(std::strerror(errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(std::string(busy_text));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return FileLock(std::move(fd));
}

void FileLock::release() {
  if (fd_) ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace veltrin
