#pragma once
// One directory listing with each entry's kind, links never followed.
#include <string>
#include <utility>
#include <vector>

#include "base/file_descriptor.h"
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

// Opens `folder` (a path without NUL bytes), following a link as the path lookup does;
// nothing is open when it fails, and errno tells why.
FileDescriptor open_folder(const std::string& folder);

struct DirListing {
  std::vector<DirEntry> entries;
  // Still open, so that entries can be looked up relative to it without walking the
  // whole path again.
  FileDescriptor folder;
  int fd() const { return folder.get(); }
};

// Where an entry's kind comes from: the listing, or a look-up of each entry, which is what
// a file system that reports no kinds in its listings gets.
enum class EntryTypes { as_listed, looked_up };

// The entries of `folder` in the system's order, without "." and "..".
// The error is the system's message.
Result<DirListing> list_directory(const std::string& folder, EntryTypes types = EntryTypes::as_listed);

}  // namespace veltrin
