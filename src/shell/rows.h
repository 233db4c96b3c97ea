#pragma once
// Reads every row of a statement with one row reader; the first failure fails the whole list.
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/database.h"

namespace veltrin {

template <class ReadRow>
auto collect_rows(Statement& stmt, ReadRow read_row)
    -> Result<std::vector<typename decltype(read_row(std::as_const(stmt)))::value_type>> {
  std::vector<typename decltype(read_row(std::as_const(stmt)))::value_type> rows;
  while (true) {
    auto more = stmt.step();
    if (!more) return std::move(more).take_error();
    if (!*more) return rows;
    auto row = read_row(std::as_const(stmt));
    if (!row) return std::move(row).take_error();
    rows.push_back(std::move(*row));
  }
}

}  // namespace veltrin
