#pragma once
// What a SearchRequest means as filters; the scan and the search derive them alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace veltrin {

// Inclusive bounds in Unix seconds; an absent bound is open.
struct DateRange {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  bool has_bound() const { return from.has_value() || to.has_value(); }
  bool contains(std::int64_t t) const { return (!from || t >= *from) && (!to || t <= *to); }
  bool operator==(const DateRange&) const = default;
};

struct SearchFilters {
  DateRange range;
  std::vector<std::string> tokens;      // lower case; all must occur
  std::vector<std::string> extensions;  // lower case, no dot, each once
  std::optional<std::string> folder;    // trimmed, no trailing separator
  bool operator==(const SearchFilters&) const = default;
};

// A calendar date in the local time zone.
struct LocalDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

std::vector<std::string> collect_search_tokens(const std::optional<std::string>& keywords,
                                               const std::optional<std::string>& description);
std::vector<std::string> normalize_extensions(const std::optional<std::vector<std::string>>& extensions,
                                              const std::optional<std::string>& extension);
void append_unique_extensions(std::vector<std::string>& list, const std::vector<std::string_view>& row);
std::vector<std::string> infer_extensions(const std::optional<std::string>& description);
std::optional<std::string> infer_rough_time(const std::optional<std::string>& description);

// `now` is the current instant in whole Unix seconds; it is a parameter so that the time
// words can be tested without a clock.
DateRange rough_time_range(const std::optional<std::string>& rough_time, std::optional<std::int64_t> date_from,
                           std::optional<std::int64_t> date_to, std::int64_t now);
LocalDate local_date_of(std::int64_t instant);
std::int64_t local_day_start(const LocalDate& date, std::int64_t n);
std::int64_t local_day_end(const LocalDate& date, std::int64_t n);

std::optional<std::string> normalize_folder_path(const std::optional<std::string>& text);
bool extension_matches(std::string_view extension, const std::vector<std::string>& list);

SearchFilters derive_search_filters(const SearchRequest& request, std::int64_t now);

}  // namespace veltrin
