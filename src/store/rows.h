#pragma once
// One row loop for every reader: each row goes through a row reader, and the first failure
// (of a step or of a row) ends the loop with its error text.
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/database.h"

namespace veltrin {

template <class ReadRow, class Use>
Status for_each_row(Statement& stmt, ReadRow read_row, Use use) {
  while (true) {
    auto more = stmt.step();
    if (!more) return std::move(more).take_error();
    if (!*more) return {};
    auto row = read_row(std::as_const(stmt));
    if (!row) return std::move(row).take_error();
    use(std::move(*row));
  }
}

template <class ReadRow>
auto collect_rows(Statement& stmt, ReadRow read_row)
    -> Result<std::vector<typename decltype(read_row(std::as_const(stmt)))::value_type>> {
  std::vector<typename decltype(read_row(std::as_const(stmt)))::value_type> rows;
  if (auto st = for_each_row(stmt, read_row, [&](auto&& row) { rows.push_back(std::move(row)); }); !st)
    return std::move(st).take_error();
  return rows;
}

// Reads column 0 as text.
inline Result<std::string> first_text_column(const Statement& row) { return row.column_text(0); }

}  // namespace veltrin
