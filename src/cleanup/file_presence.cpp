#include "cleanup/file_presence.h"

#include <sys/stat.h>

#include "cleanup/path_rules.h"

namespace veltrin {

bool regular_file_at(const std::string& path) {
  struct stat st {};
  return is_usable_path_text(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool anything_at(const std::string& path) {
  struct stat st {};
  return is_usable_path_text(path) && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace veltrin
