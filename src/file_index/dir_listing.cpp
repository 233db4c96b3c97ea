#include "file_index/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>


namespace veltrin {
namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISDIR(mode)) return EntryKind::directory;
  return EntryKind::file;
}

}  // namespace

Result<DirListing> list_directory(const std::string& folder) {
  // A NUL would cut the path short and list some other folder.
  if (folder.find('\0') != std::string::npos) return fail(std::strerror(EINVAL));
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return fail(std::strerror(errno));
  std::vector<DirEntry> entries;
  while (true) {
    errno = 0;
    const dirent* e = readdir(dir.get());
    if (!e) {
      if (errno != 0) return fail(std::strerror(errno));
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), EntryKind::file, {}};
    switch (e->d_type) {
      case DT_DIR: entry.kind = EntryKind::directory; break;
      case DT_LNK: entry.kind = EntryKind::link; break;
      case DT_UNKNOWN: {
        // Some file systems do not report the kind in the listing: ask without following links.
        struct stat st {};
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.kind = kind_of_mode(st.st_mode);
        } else {
          entry.kind = EntryKind::unreadable;
          entry.error = std::strerror(errno);
        }
        break;
      }
      default: entry.kind = EntryKind::file; break;
    }
    entries.push_back(std::move(entry));
  }
  return DirListing{std::move(entries), std::move(dir)};
}

}  // namespace veltrin
