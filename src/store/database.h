#pragma once
// Thin RAII layer over the SQLite C interface. Errors are SQLite's own display texts.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"

namespace veltrin {

// The display text of a SQLite result code together with the connection's message,
// as the page is shown it.
std::string sqlite_error_text(sqlite3* db, int code);

class Statement;

// How long a statement waits for another connection's lock before it answers "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;

class Connection {
 public:
  Connection() = default;
  // Opens with read-write, create, URI names and no SQLite mutex; extended result
  // codes on, busy timeout 5000 ms, foreign keys enforced.
  static Result<Connection> open(const std::string& path);

  sqlite3* handle() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs a batch of statements, one after the other, stopping at the first failure.
  Status execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Like prepare, but the compiled statement is kept for the connection's life and handed
  // out again for the same SQL text; it is reset and its bindings cleared when released.
  // One caller at a time per SQL text.
  Result<Statement> prepare_cached(std::string_view sql);
  std::string error_text(int code) const { return sqlite_error_text(db_.get(), code); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  // Looks a statement up by its text without copying the text first.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
  // Declared after db_, so the statements are finalized before the connection closes.
  std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, StatementFinalizer>, TextHash, std::equal_to<>> cache_;
};

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool cached = false) : db_(db), stmt_(stmt, Finalizer{cached}) {}

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind_null(int index);

  // true: a row is ready; false: done. A failure gives SQLite's error text.
  Result<bool> step();
  // Runs the statement to completion, ignoring any rows.
  Status run();

  int column_type(int col) const { return sqlite3_column_type(stmt_.get(), col); }
  // Strict column readers: NULL or another type in a required column is an error.
  Result<std::int64_t> column_int(int col) const;
  Result<std::optional<std::int64_t>> column_optional_int(int col) const;
  Result<std::string> column_text(int col) const;
  // The text stays valid until the next step.
  Result<std::string_view> column_text_view(int col) const;

  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  struct Finalizer {
    bool cached = false;  // a cached statement belongs to its Connection: only reset it
    void operator()(sqlite3_stmt* s) const {
      if (cached) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      } else {
        sqlite3_finalize(s);
      }
    }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  int bind_status_ = SQLITE_OK;
};

}  // namespace veltrin
