#include "cleanup/file_presence.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "base/path_text.h"

namespace veltrin {

bool regular_file_at(const std::string& path) {
  struct stat st {};
  return is_usable_path_text(path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool anything_at_no_follow(const std::string& path) {
  struct stat st {};
  return is_usable_path_text(path) && ::lstat(path.c_str(), &st) == 0;
}

bool same_file_contents(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (!is_usable_path_text(a) || !is_usable_path_text(b) || ::lstat(a.c_str(), &sa) != 0 ||
      ::lstat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
    return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (sa.st_size != sb.st_size || (sa.st_mode & 0777) != (sb.st_mode & 0777) ||
      sa.st_mtim.tv_sec != sb.st_mtim.tv_sec || sa.st_mtim.tv_nsec != sb.st_mtim.tv_nsec)
    return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  std::vector<char> buf_a(1 << 16), buf_b(1 << 16);
  while (in_a && in_b) {
    in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
    in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
    if (in_a.gcount() != in_b.gcount() || !std::equal(buf_a.begin(), buf_a.begin() + in_a.gcount(), buf_b.begin()))
      return false;
  }
  return in_a.eof() && in_b.eof();
}

}  // namespace veltrin
