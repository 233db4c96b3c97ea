#pragma once
// One statement that returns no rows: prepared, bound by the caller, run to completion.
#include <string_view>
#include <utility>

#include "base/result.h"
#include "cleanup/db_error.h"
#include "store/database.h"

namespace veltrin {

template <class Bind>
Status run_statement(Connection& db, std::string_view sql, Bind bind) {
  auto stmt = db.prepare(sql);
  if (!stmt) return db_error_text(std::move(stmt));
  bind(*stmt);
  if (auto st = stmt->run(); !st) return db_error_text(std::move(st));
  return {};
}

}  // namespace veltrin
