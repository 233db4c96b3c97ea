/*
 * Works on a copy, changing single bytes only; trimming runs last, so " a:b " becomes "a-b" while
 * hyphens left at either end stay.
 */
#include "cleanup/sanitize_file_name.h"

#include "base/text.h"

namespace veltrin {

std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': c = '-'; break;
      default: break;
    }
  }
  return std::string(trim_white_space(out));
}

}  // namespace veltrin
