#pragma once
// Stopping a connection at one statement, for the tests of a second copy and of kills.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>

#include "store/database.h"

namespace veltrin::test_support {

// Calls `reached` when the connection starts the n-th run of one statement (of any statement
// when `sql` is empty), before the statement does anything: another copy can then act, or
// the process be killed, at exactly that point.
class StatementHook {
 public:
  StatementHook(Connection& db, std::string sql, int nth, std::function<void()> reached)
      : db_(db.handle()), sql_(std::move(sql)), left_(nth), reached_(std::move(reached)) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementHook::on_trace, this);
  }
  ~StatementHook() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementHook(const StatementHook&) = delete;
  StatementHook& operator=(const StatementHook&) = delete;

 private:
  static int on_trace(unsigned, void* self_ptr, void*, void* sql) {
    auto* self = static_cast<StatementHook*>(self_ptr);
    if ((self->sql_.empty() || self->sql_ == static_cast<const char*>(sql)) && --self->left_ == 0) self->reached_();
    return 0;
  }
  sqlite3* db_;
  std::string sql_;
  int left_;
  std::function<void()> reached_;
};

}  // namespace veltrin::test_support
