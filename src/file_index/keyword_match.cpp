/*
 * Folds each token once so that all_in can test plain substrings against already folded text; with
 * no tokens, all_in holds for any text.
 */
#include "file_index/keyword_match.h"

#include "base/text.h"

namespace veltrin {

FoldedTokens::FoldedTokens(const std::vector<std::string>& tokens) {
  folded_.reserve(tokens.size());
  for (const auto& token : tokens) folded_.push_back(fold_case(token));
}

bool FoldedTokens::all_in(std::string_view folded_text) const {
  for (const auto& token : folded_)
    if (!contains(folded_text, token)) return false;
  return true;
}

}  // namespace veltrin
