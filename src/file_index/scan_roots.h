#pragma once
// The watched folders, kept in the scan_roots table.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/app_state.h"
#include "records/records.h"

namespace veltrin {

Result<ScanRoot> scan_root_from_row(const Statement& row);

// The roots, newest added first. The caller holds the lock.
Result<std::vector<ScanRoot>> load_scan_roots(Connection& db);

// Each takes the AppState lock itself; callers must not hold it.
Result<std::vector<ScanRoot>> list_scan_roots(AppState& state);
Result<std::vector<ScanRoot>> add_scan_root(AppState& state, const std::string& path);
Result<std::vector<ScanRoot>> remove_scan_root(AppState& state, std::int64_t id);

}  // namespace veltrin
