#pragma once
// One directory listing with each entry's kind, links never followed.
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace veltrin {

enum class EntryKind {
  file,        // neither a directory nor a link
  directory,   // a directory that is not a link
  link,        // a symbolic link, whatever it points to
  unreadable,  // its kind could not be read; `error` holds the system's message
};

struct DirEntry {
  std::string name;  // bytes as the system gave them
  EntryKind kind = EntryKind::file;
  std::string error;
};

// An open folder, closed when it goes out of scope or on close().
class OpenFolder {
 public:
  OpenFolder() = default;
  explicit OpenFolder(int fd) : fd_(fd) {}
  OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() { close(); }

  // Opens `folder` (a path without NUL bytes), following a link as the path lookup does.
  // false: nothing is open and errno tells why.
  bool open(const std::string& folder);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct DirListing {
  std::vector<DirEntry> entries;
  // Still open, so that entries can be looked up relative to it without walking the
  // whole path again.
  OpenFolder folder;
  int fd() const { return folder.fd(); }
};

// Where an entry's kind comes from: the listing, or a look-up of each entry, which is what
// a file system that reports no kinds in its listings gets.
enum class EntryTypes { as_listed, looked_up };

// The entries of `folder` in the system's order, without "." and "..".
// The error is the system's message.
Result<DirListing> list_directory(const std::string& folder, EntryTypes types = EntryTypes::as_listed);

}  // namespace veltrin
