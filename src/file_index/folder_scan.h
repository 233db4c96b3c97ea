#pragma once
// The on-demand folder scan: walks the scan roots and indexes the files that pass a request.
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/result.h"
#include "file_index/dir_listing.h"
#include "store/app_state.h"
#include "records/records.h"

namespace veltrin {

inline constexpr std::uint64_t kScanCheckLimit = 35000;  // most files one call checks
inline constexpr std::uint64_t kScanMatchLimit = 8000;   // most files one call indexes

// What the scan takes from the system, so that tests can stand in for a slow walk or for a
// file system that reports no entry types.
struct ScanEnvironment {
  // Times the batches of found files.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  EntryTypes entry_types = EntryTypes::as_listed;
};

// Takes the AppState lock itself (after listing the roots); the caller must not hold it.
// `now` dates the request's time words.
Result<ScanSummary> scan_for_search(AppState& state, const SearchRequest& request, std::int64_t now,
                                    const ScanEnvironment& environment = {});
Result<ScanSummary> scan_for_search(AppState& state, const SearchRequest& request);

// Walk order of the sub-folders of a start folder.
int known_folder_rank(const std::filesystem::path& path);
bool compare_folders(const std::filesystem::path& a, const std::filesystem::path& b);
void sort_walk_folders(std::vector<std::filesystem::path>& folders);

}  // namespace veltrin
