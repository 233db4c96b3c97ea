#include "file_index/scan_roots.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/clock.h"
#include "base/path_text.h"
#include "base/real_path.h"
#include "file_index/folder_rules.h"
#include "store/rows.h"
#include "store/transaction.h"

namespace veltrin {

Result<ScanRoot> scan_root_from_row(const Statement& row) {
  RowReader read(row);
  ScanRoot root;
  root.id = read.integer(0);
  root.path = read.text(1);
  root.added_at = read.integer(2);
  return std::move(read).finish(std::move(root));
}

Result<std::vector<ScanRoot>> load_scan_roots(Connection& db) {
  auto stmt = db.prepare("SELECT id, path, added_at FROM scan_roots ORDER BY added_at DESC");
  if (!stmt) return std::move(stmt).take_error();
  return collect_rows(*stmt, scan_root_from_row);
}

Result<std::vector<ScanRoot>> list_scan_roots(AppState& state) {
  auto locked = state.lock();
  return load_scan_roots(*locked);
}

Result<std::vector<ScanRoot>> add_scan_root(AppState& state, const std::string& path) {
  namespace fs = std::filesystem;
  if (auto st = refuse_nul_byte(path); !st) return std::move(st).take_error();
  // absolute, every link resolved, and the path must exist
  auto canonical = real_path_following_links(path);
  if (!canonical) return fail("Could not read folder: " + canonical.error());
  // the system's bytes, as the walk spells the rows below it
  const std::string& text = *canonical;
  std::error_code ec;
  if (!fs::is_directory(fs::path(text), ec)) return fail("Please choose an existing folder.");
  {
    auto locked = state.lock();
    auto stmt = locked->prepare("INSERT OR IGNORE INTO scan_roots (path, added_at) VALUES (?1, ?2)");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, text).bind(2, unix_now()).run(); !st) return std::move(st).take_error();
  }
  return list_scan_roots(state);
}

namespace {

// The look-up, the root row and its files in one write transaction: a second copy's writer
// is waited for before anything is read (a read still open would make SQLite refuse the
// wait), and a kill or a failure between the two deletes leaves both rows or neither.
Status remove_root_rows(Connection& db, std::int64_t id) {
  auto transaction = WriteTransaction::begin(db);
  if (!transaction) return std::move(transaction).take_error();
  std::optional<std::string> root_path;
  {
    auto lookup = db.prepare("SELECT path FROM scan_roots WHERE id = ?1");
    if (!lookup) return std::move(lookup).take_error();
    auto found = lookup->bind(1, id).step();
    if (!found) return std::move(found).take_error();
    if (!*found) return {};
    auto path = lookup->column_text(0);
    if (!path) return std::move(path).take_error();
    root_path = std::move(*path);
  }
  auto root_row = db.prepare("DELETE FROM scan_roots WHERE id = ?1");
  if (!root_row) return std::move(root_row).take_error();
  if (auto st = root_row->bind(1, id).run(); !st) return st;
  auto files = db.prepare("DELETE FROM files WHERE source_root = ?1");
  if (!files) return std::move(files).take_error();
  if (auto st = files->bind(1, *root_path).run(); !st) return st;
  return transaction->commit();
}

}  // namespace

Result<std::vector<ScanRoot>> remove_scan_root(AppState& state, std::int64_t id) {
  {
    auto locked = state.lock();
    if (auto st = remove_root_rows(*locked, id); !st) return std::move(st).take_error();
  }
  return list_scan_roots(state);
}

}  // namespace veltrin
