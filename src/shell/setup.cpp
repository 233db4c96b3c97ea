#include "shell/setup.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/text.h"
#include "store/app_state.h"
#include "store/schema.h"

namespace veltrin {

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
