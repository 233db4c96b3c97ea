#include "shell/setup.h"

#include <filesystem>
#include <memory>

#include "base/private_files.h"
#include "base/text.h"
#include "store/app_state.h"
#include "store/schema.h"

namespace veltrin {

Status setup_app(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Could not resolve app data directory: " + dir.error());
  const std::filesystem::path db_path = *dir / "veltrin.sqlite";

  // The index names every file the user keeps: only its owner may open it.
  if (auto st = make_private_folder(db_path.parent_path().native()); !st) return st;

  const std::string path_text = db_path.native();
  // SQLite takes UTF-8 text; a path that is not valid UTF-8 cannot be handed over
  if (!is_valid_utf8(path_text)) return fail(sqlite3_errstr(SQLITE_CANTOPEN));
  // SQLite gives its journal and WAL files the database's own mode
  Status private_db = make_private_file(path_text);
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    if (private_db) private_db = narrow_file_if_present(path_text + suffix);
  auto conn = Connection::open(path_text);
  // what cannot be opened is told in SQLite's words
  if (!conn) return std::move(conn).take_error();
  if (!private_db) return private_db;
  if (auto st = conn->execute_batch(kSchemaSql); !st) return st;  // the connection closes on return

  app.state().manage(std::make_unique<AppState>(std::move(*conn)));
  return {};
}

}  // namespace veltrin
