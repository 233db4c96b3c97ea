#pragma once
// Keywords are compared with texts without regard to letter case, by full Unicode case
// folding of both sides: lower-casing alone misses "STRASSE" in "Straße" and a final sigma
// in the middle of a path. The tokens stay lower-cased as derived; they are folded once here.
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

class FoldedTokens {
 public:
  explicit FoldedTokens(const std::vector<std::string>& tokens);

  bool empty() const { return folded_.empty(); }
  const std::vector<std::string>& folded() const { return folded_; }
  // Whether every token occurs in the text, which is folded already (fold_case).
  bool all_in(std::string_view folded_text) const;

 private:
  std::vector<std::string> folded_;
};

}  // namespace veltrin
