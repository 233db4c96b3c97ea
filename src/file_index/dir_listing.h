#pragma once
// One directory listing with each entry's kind, links never followed.
#include <dirent.h>

#include <memory>
#include <string>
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

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

struct DirListing {
  std::vector<DirEntry> entries;
  // Still open, so that entries can be looked up relative to it without walking the
  // whole path again.
  std::unique_ptr<DIR, DirCloser> handle;
  int fd() const { return dirfd(handle.get()); }
};

// The entries of `folder` in the system's order, without "." and "..".
// The error is the system's message.
Result<DirListing> list_directory(const std::string& folder);

}  // namespace veltrin
