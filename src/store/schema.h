#pragma once
// The index database's schema: every statement CREATE ... IF NOT EXISTS, run at every start.
#include <string_view>

namespace veltrin {

extern const std::string_view kSchemaSql;

}  // namespace veltrin
