#include "cleanup/reindex.h"

#include "store/run_statement.h"
#include "file_index/file_store.h"

namespace veltrin {

Status reindex_moved_file(Connection& db, const std::string& old_path, const std::string& new_path,
                          std::string_view source_root) {
  if (auto st = upsert_file(db, new_path, source_root); !st) return st;
  return run_statement(db, "DELETE FROM files WHERE path = ?1", [&](Statement& s) { s.bind(1, old_path); });
}

}  // namespace veltrin
