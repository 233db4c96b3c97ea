#pragma once
// An exclusive advisory lock (flock) on a file or a folder, shared by every process that opens
// the same one. The kernel drops it when its holder ends, also when the holder is killed.
#include <chrono>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "base/result.h"

namespace veltrin {

class FileLock {
 public:
  // Holds nothing.
  FileLock() = default;

  // Opens (creating it, mode 0600) the file at `path` and locks it, waiting up to `wait`
  // while another holder has it. A file that no longer has the name once it is locked (deleted
  // or replaced meanwhile) is let go and the one at the name taken instead. Fails with
  // `busy_text` when the wait runs out, or with the system's text when the file cannot be
  // opened or locked.
  static Result<FileLock> acquire(const std::string& path, std::chrono::milliseconds wait, std::string_view busy_text);

  // Locks the folder itself, which no file deleted or replaced in it can dodge, waiting as
  // `acquire` does. A folder that cannot be opened or locked (file systems such as NFS lock no
  // folders) gives a FileLock that holds nothing; only a wait that runs out is an error.
  static Result<FileLock> acquire_folder(const std::string& folder, std::chrono::milliseconds wait,
                                         std::string_view busy_text);

  // Unlocks explicitly, so the lock ends here even where a forked child still holds a copy of
  // the descriptor.
  ~FileLock() { release(); }
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept {
    release();
    fd_ = std::move(other.fd_);
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return static_cast<bool>(fd_); }

 private:
  explicit FileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  void release();
  FileDescriptor fd_;
};

}  // namespace veltrin
