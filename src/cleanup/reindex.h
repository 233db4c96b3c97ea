#pragma once
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/database.h"

namespace veltrin {

// After a file moved from `old_path` to `new_path`: indexes it at the new path under
// `source_root`, then deletes the row of the old path. The caller holds the lock.
Status reindex_moved_file(Connection& db, const std::string& old_path, const std::string& new_path,
                          std::string_view source_root);

}  // namespace veltrin
