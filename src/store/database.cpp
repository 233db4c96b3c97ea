/*
 * Wraps the SQLite C interface in two owning types. Connection opens a database, runs batches of
 * SQL and prepares statements, either plain or kept in a per-connection cache. Statement binds
 * parameters, steps through rows and reads columns strictly by type. A failed bind is held in
 * bind_status_ and reported by the next step(), so chained bind calls need no checks of their own.
 * Every error text comes from sqlite_error_text, which prefers the connection's detailed message
 * to the generic text of the code.
 */
#include "store/database.h"

namespace veltrin {

// Returns the connection's own message when it says more than the generic text for the code, and
// the generic text otherwise. With a null db, as after an open that got no handle at all, only the
// generic text can be given.
std::string sqlite_error_text(sqlite3* db, int code) {
  const char* generic = sqlite3_errstr(code);
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  if (message && std::string_view(message) != generic) return message;
  return generic;
}

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection conn;
  // The handle is owned before rc is checked. sqlite3_open_v2 can hand back a handle even when it
  // fails, and conn's Closer releases it when the failed Result is returned.
  conn.db_.reset(raw);
  if (rc != SQLITE_OK) return fail(sqlite_error_text(raw, rc));
  // Extended codes carry more detail. For the same reason commit() in transaction.cpp masks a code
  // with 0xff before comparing it with SQLITE_BUSY.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  int enabled = 0;
  // SQLite leaves foreign keys off on each new connection. Turning them on here is what makes
  // organization_action_files.action_id refer to a real organization_actions row.
  if (const int fk = sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled); fk != SQLITE_OK)
    return fail(sqlite_error_text(raw, fk));
  return conn;
}

Status Connection::execute_batch(std::string_view sql) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    // The length bound end - tail keeps SQLite inside the view, which need not end in a NUL. On
    // return, tail points just past the statement that was compiled. For "A; B;" the loop prepares
    // and runs A, then B, then stops.
    const int rc = sqlite3_prepare_v2(db_.get(), tail, static_cast<int>(end - tail), &raw, &tail);
    if (rc != SQLITE_OK) return fail(error_text(rc));
    if (!raw) continue;  // white space or a comment
    // Owning the compiled statement here finalizes it at the end of each pass, also when run()
    // fails and the loop returns early.
    Statement stmt(db_.get(), raw);
    if (auto st = stmt.run(); !st) return st;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    // On failure raw is normally null, and finalizing a null statement does nothing.
    sqlite3_finalize(raw);
    return fail(error_text(rc));
  }
  return Statement(db_.get(), raw);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  // A hit hands out the same compiled statement, marked as cached, so its Finalizer only resets it
  // and clears its bindings instead of destroying it.
  if (const auto it = cache_.find(sql); it != cache_.end()) return Statement(db_.get(), it->second.get(), true);
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(error_text(rc));
  }
  // The map owns a std::string copy of the key. Later lookups compare the view through TextHash
  // and std::equal_to<>, with no copy.
  cache_.emplace(std::string(sql), std::unique_ptr<sqlite3_stmt, StatementFinalizer>(raw));
  return Statement(db_.get(), raw, true);
}

Statement& Statement::bind(int index, std::int64_t value) {
  // After a bind fails, the later binds are skipped, so bind_status_ keeps the first failing code
  // for step() to report.
  if (bind_status_ == SQLITE_OK) bind_status_ = sqlite3_bind_int64(stmt_.get(), index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  if (bind_status_ == SQLITE_OK)
    bind_status_ = sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  if (bind_status_ == SQLITE_OK) bind_status_ = sqlite3_bind_null(stmt_.get(), index);
  return *this;
}

Result<bool> Statement::step() {
  // A held bind failure ends the statement here, before it runs at all.
  if (bind_status_ != SQLITE_OK) return fail(sqlite_error_text(db_, bind_status_));
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error_text(db_, rc));
}

Status Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return std::move(more).take_error();
    if (!*more) return {};
  }
}

namespace {
Error column_error(sqlite3_stmt* stmt, int col, const char* wanted) {
  const char* name = sqlite3_column_name(stmt, col);
  // Indexed by sqlite3_column_type, whose codes run from 1 (SQLITE_INTEGER) to 5 (SQLITE_NULL).
  // Slot 0 only lines the names up with those codes.
  static const char* const kTypes[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const int type = sqlite3_column_type(stmt, col);
  return fail(std::string("Invalid column type ") + kTypes[type] + " at index: " + std::to_string(col) +
              ", name: " + (name ? name : "") + ", expected " + wanted);
}
}  // namespace

Result<std::int64_t> Statement::column_int(int col) const {
  // Only a stored integer passes. A REAL, TEXT or NULL value is reported, never converted.
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_INTEGER) return column_error(stmt_.get(), col, "integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int(int col) const {
  const int type = sqlite3_column_type(stmt_.get(), col);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return column_error(stmt_.get(), col, "integer");
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

Result<std::string_view> Statement::column_text_view(int col) const {
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_TEXT) return column_error(stmt_.get(), col, "text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  // The byte count is read after sqlite3_column_text so that it matches the text that was
  // returned. The view points into the statement's memory.
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

Result<std::string> Statement::column_text(int col) const {
  auto text = column_text_view(col);
  if (!text) return std::move(text).take_error();
  return std::string(*text);
}

}  // namespace veltrin
