#pragma once
// The name a move between file systems gives its copy until the copy is whole and has the
// file's own name: "{name}{kUnfinishedCopyMarker}XXXXXX{kUnfinishedCopyEnding}", with
// kUnfinishedCopyRandomLength random letters and digits. The scan passes over names with that
// ending, so an unfinished copy is never indexed.
#include <cstddef>
#include <string_view>

namespace veltrin {

inline constexpr std::string_view kUnfinishedCopyMarker = ".veltrin-unfinished-copy-";
inline constexpr std::size_t kUnfinishedCopyRandomLength = 6;
inline constexpr std::string_view kUnfinishedCopyEnding = ".part";

}  // namespace veltrin
