/*
 * Decides which directory names a walk enters and refuses path texts holding a NUL byte.
 * should_visit lets an empty name in, skips names starting with a dot, and compares the rest
 * case-insensitively with a fixed list of folder names. Names that are plain ASCII are compared in
 * place, and any other name through a lowered copy.
 */
#include "file_index/folder_rules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace veltrin {
namespace {

// Every entry is lower case, as both comparison paths in should_visit require.
constexpr std::array<std::string_view, 10> kSkipFolderNames{
    ".git",    "target",        "appdata",           "windows",           "library",
    "node_modules", "$recycle.bin", "program files", "program files (x86)", "system volume information"};

// Only 'A' to 'Z' are folded, and only on the text side; `lower` must be lower case already.
bool ascii_equal_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool should_visit(std::string_view name) {
  // Plain ASCII names, nearly all of a walk's, are decided without a lowered copy.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (name.empty()) return true;
    // For example ".cache" is skipped by its dot and "Node_Modules" by the list.
    if (name.front() == '.') return false;
    return std::none_of(kSkipFolderNames.begin(), kSkipFolderNames.end(),
                        [&](std::string_view skip) { return ascii_equal_ignoring_case(name, skip); });
  }
  const std::string lower = to_lower(name);
  if (lower.empty()) return true;
  if (lower.front() == '.') return false;
  for (const auto skip : kSkipFolderNames)
    if (lower == skip) return false;
  return true;
}

Status refuse_nul_byte(std::string_view path) {
  // A NUL found anywhere gives "Could not read folder: " followed by strerror(EINVAL)'s message.
  if (path.find('\0') != std::string_view::npos) return fail(std::string("Could not read folder: ") + std::strerror(EINVAL));
  return {};
}

}  // namespace veltrin
