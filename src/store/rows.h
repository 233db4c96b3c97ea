#pragma once
// One row loop for every reader: each row goes through a row reader, and the first failure
// (of a step or of a row) ends the loop with its error text.
#include <cstdint>
#include <optional>
#include <string>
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

// Reads a row's columns one line each: the first column that cannot be read keeps its error,
// the columns after it read as empty, and `finish` hands back the record or that error.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  std::int64_t integer(int col) { return take(row_.column_int(col)); }
  std::optional<std::int64_t> optional_integer(int col) { return take(row_.column_optional_int(col)); }
  std::string text(int col) { return take(row_.column_text(col)); }
  // Into a text that keeps its storage from row to row.
  void text(int col, std::string& into) { into = take(row_.column_text_view(col)); }
  std::optional<std::string> optional_text(int col) {
    if (row_.column_type(col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }

  Status finish() && {
    if (error_) return std::move(*error_);
    return {};
  }
  template <class T>
  Result<T> finish(T record) && {
    if (error_) return std::move(*error_);
    return record;
  }

 private:
  template <class T>
  T take(Result<T> read) {
    if (read) return std::move(*read);
    if (!error_) error_ = std::move(read).take_error();
    return T{};
  }
  const Statement& row_;
  std::optional<Error> error_;
};

// Reads column 0 as text.
inline Result<std::string> first_text_column(const Statement& row) { return row.column_text(0); }

}  // namespace veltrin
