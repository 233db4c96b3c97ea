#pragma once
// Turning a plain-language search description into search filters.
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_exchange.h"
#include "base/result.h"
#include "records/records.h"

namespace veltrin {

// A blank description is answered at once, without asking any back end.
Result<SearchInterpretation> ai_interpret_search(std::string_view description,
                                                 const AiExchangeOptions& options = {});

// Each entry trimmed, its leading dots removed, lower-cased; empty results dropped.
std::vector<std::string> normalize_ai_extension(const std::vector<std::string>& extensions);

}  // namespace veltrin
