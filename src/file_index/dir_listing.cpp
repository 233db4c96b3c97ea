#include "file_index/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace veltrin {
namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISDIR(mode)) return EntryKind::directory;
  return EntryKind::file;
}

EntryKind kind_of_entry(int dir_fd, const char* name, unsigned char type, std::string& error) {
  switch (type) {
    case DT_DIR: return EntryKind::directory;
    case DT_LNK: return EntryKind::link;
    case DT_UNKNOWN: {
      // Some file systems do not report the kind in the listing: ask without following links.
      struct stat st {};
      if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return kind_of_mode(st.st_mode);
      error = std::strerror(errno);
      return EntryKind::unreadable;
    }
    default: return EntryKind::file;
  }
}

}  // namespace

FileDescriptor open_folder(const std::string& folder) {
  return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The listing is read straight from the kernel: opendir would add a stat and an
// allocation for every folder of a walk.
Result<DirListing> list_directory(const std::string& folder, EntryTypes types) {
  // A NUL would cut the path short and list some other folder.
  if (folder.find('\0') != std::string::npos) return fail(std::strerror(EINVAL));
  DirListing listing;
  listing.folder = open_folder(folder);
  if (!listing.folder) return fail(std::strerror(errno));
  alignas(dirent64) char buffer[32768];
  while (true) {
    const ssize_t filled = getdents64(listing.fd(), buffer, sizeof buffer);
    if (filled == 0) break;
    if (filled < 0) {
      // A folder removed while it is read ends like an empty one, as with readdir.
      if (errno == ENOENT) break;
      return fail(std::strerror(errno));
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(filled);) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      DirEntry& entry = listing.entries.emplace_back();
      entry.name = name;
      const unsigned char type = types == EntryTypes::as_listed ? e->d_type : static_cast<unsigned char>(DT_UNKNOWN);
      entry.kind = kind_of_entry(listing.fd(), e->d_name, type, entry.error);
    }
  }
  return listing;
}

}  // namespace veltrin
