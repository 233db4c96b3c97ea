#pragma once
// The program's own files: everything in its data folder except the stash, whose files are
// the user's. No action moves one of them, or puts a file among them (SQLite would take a
// file named like its journal for its own).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin {

class OwnFiles {
 public:
  // The data folder may be reached through links: it is compared by its real path.
  OwnFiles(const std::filesystem::path& data_folder, std::string_view stash_name);

  // Whether `path` (which need not exist yet) lies in the data folder outside the stash,
  // by its real path.
  bool hold(const std::string& path) const;

  // The same for an open folder, by what it is rather than by a path: the folder and each
  // folder above it (through "..") are compared by device and inode with the data folder and
  // the stash as they are now.
  bool hold_folder(int folder) const;

  // Whether the open folder is the stash itself, as it is now.
  bool is_stash(int folder) const;

 private:
  std::string data_;
  std::string stash_;
};

// The refusals, for a file of the program's own and for a folder among them.
Error own_file_refused(const std::string& path);
Error own_folder_refused(const std::string& folder);

}  // namespace veltrin
