#include "shell/setup.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/text.h"
#include "store/app_state.h"

namespace veltrin {

const std::string_view kSchemaSql = R"(
        CREATE TABLE IF NOT EXISTS scan_roots (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            path TEXT NOT NULL UNIQUE,
            added_at INTEGER NOT NULL
        );

        CREATE TABLE IF NOT EXISTS files (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            path TEXT NOT NULL UNIQUE,
            name TEXT NOT NULL,
            extension TEXT NOT NULL,
            size_bytes INTEGER NOT NULL,
            created_at INTEGER,
            modified_at INTEGER,
            indexed_at INTEGER NOT NULL,
            source_root TEXT NOT NULL,
            search_tokens TEXT NOT NULL
        );

        CREATE INDEX IF NOT EXISTS idx_files_modified ON files(modified_at DESC);
        CREATE INDEX IF NOT EXISTS idx_files_extension ON files(extension);
        CREATE INDEX IF NOT EXISTS idx_files_source_root ON files(source_root);

        CREATE TABLE IF NOT EXISTS organization_actions (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            action_type TEXT NOT NULL,
            title TEXT NOT NULL,
            remark TEXT,
            created_at INTEGER NOT NULL,
            reverted_at INTEGER
        );

        CREATE TABLE IF NOT EXISTS organization_action_files (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            action_id INTEGER NOT NULL,
            original_path TEXT NOT NULL,
            new_path TEXT NOT NULL,
            FOREIGN KEY(action_id) REFERENCES organization_actions(id)
        );
        )";

Status setup_app(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Could not resolve app data directory: " + dir.error());
  const std::filesystem::path db_path = *dir / "veltrin.sqlite";

  std::error_code ec;
  std::filesystem::create_directories(db_path.parent_path(), ec);
  if (ec) return fail(ec.message());

  const std::string path_text = db_path.native();
  // SQLite takes UTF-8 text; a path that is not valid UTF-8 cannot be handed over
  if (!is_valid_utf8(path_text)) return fail(sqlite3_errstr(SQLITE_CANTOPEN));
  auto conn = Connection::open(path_text);
  if (!conn) return std::move(conn).take_error();
  if (auto st = conn->execute_batch(kSchemaSql); !st) return st;  // the connection closes on return

  app.state().manage(std::make_unique<AppState>(std::move(*conn)));
  return {};
}

}  // namespace veltrin
