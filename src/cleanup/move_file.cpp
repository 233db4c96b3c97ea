#include "cleanup/move_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cleanup/path_rules.h"

namespace veltrin {
namespace {

Error system_error_text(int code) { return fail(std::strerror(code)); }
Error last_system_error() { return system_error_text(errno); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, so that a failing close is seen.
  Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return last_system_error();
    return {};
  }

 private:
  int fd_;
};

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

// Contents, then permission bits and times (a moved file must not look new), then a flush.
Status copy_into(int in, FileDescriptor& out, const struct stat& source) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_system_error();
    if (n == 0) break;
    if (auto st = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)); !st) return st;
  }
  // the read, write and execute bits; a set-user-ID bit is not handed to a copy that the
  // mover owns
  if (::fchmod(out.get(), source.st_mode & 0777) != 0) return last_system_error();
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out.get(), times) != 0) return last_system_error();
  if (::fsync(out.get()) != 0) return last_system_error();
  return out.close();
}

// The new directory entry is flushed too, before the source goes.
Status sync_folder_of(const std::string& path) {
  const std::string folder = parent_folder_of(path).value_or(".");
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return last_system_error();
  if (::fsync(dir.get()) != 0) return last_system_error();
  return {};
}

Status copy_to_new_file(const std::string& source, const std::string& destination) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the command
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return last_system_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_system_error();
  if (S_ISDIR(st.st_mode)) return system_error_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return system_error_text(EINVAL);
  FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return last_system_error();  // nothing was created
  Status copied = copy_into(in.get(), out, st);
  if (copied) copied = sync_folder_of(destination);
  if (!copied) ::unlink(destination.c_str());  // the file this copy created, and only that
  return copied;
}

}  // namespace

Status create_folders(const std::string& folder) {
  if (!is_usable_path_text(folder)) return system_error_text(EINVAL);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Status move_file(const std::string& source, const std::string& destination) {
  if (!is_usable_path_text(source) || !is_usable_path_text(destination)) return system_error_text(EINVAL);
  if (const auto folder = parent_folder_of(destination))
    if (auto st = create_folders(*folder); !st) return st;
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Another file system (or one without no-replace renames): the rename's error is dropped.
  if (auto st = copy_to_new_file(source, destination); !st) return st;
  if (::unlink(source.c_str()) != 0) return last_system_error();
  return {};
}

}  // namespace veltrin
