/*
 * Reads and writes rows of the files table. read_file_metadata takes a file's size, birth time
 * (when the file system reports one) and modification time from statx, and write_file_row upserts
 * them by path, together with the name, lowered extension and search tokens derived from the path
 * text; upsert_file chains the two. Reading goes through one query that orders rows newest first
 * by the first time present of modified, created and indexed. load_all_files collects every row,
 * while for_each_file refills a single record per row.
 */
#include "file_index/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/text.h"
#include "store/rows.h"

namespace veltrin {
namespace {

constexpr std::string_view kUpsertSql =
    "\n        INSERT INTO files (\n            path, name, extension, size_bytes, created_at, modified_at, "
    "indexed_at,\n            source_root, search_tokens\n        )\n        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8, ?9)\n        ON CONFLICT(path) DO UPDATE SET\n            name = excluded.name,\n            extension = "
    "excluded.extension,\n            size_bytes = excluded.size_bytes,\n            created_at = "
    "excluded.created_at,\n            modified_at = excluded.modified_at,\n            indexed_at = "
    "excluded.indexed_at,\n            source_root = excluded.source_root,\n            search_tokens = "
    "excluded.search_tokens\n        ";

constexpr std::string_view kLoadAllSql =
    "\n            SELECT id, path, name, extension, size_bytes, created_at, modified_at, indexed_at,\n          "
    "         source_root\n            FROM files\n            ORDER BY COALESCE(modified_at, created_at, "
    "indexed_at) DESC\n            ";

// Times before 1970 are stored as absent; the fraction of a second is dropped.
std::optional<std::int64_t> file_time(const struct statx_timestamp& t) {
  // Negative seconds become absent, so tv_sec -1 yields none while 0 is kept.
  if (t.tv_sec < 0) return std::nullopt;
  return t.tv_sec;
}

// The parts of a file name given as the system's bytes.
FileNameParts name_parts(std::string_view name) {
  FileNameParts parts;
  parts.name = name;
  // The last dot decides, so "Report.TAR.GZ" gives "gz"; a dot at index 0, as in ".profile",
  // leaves the extension empty, and so does an extension that is not valid UTF-8.
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    const std::string_view ext = name.substr(dot + 1);
    if (is_valid_utf8(ext)) parts.extension = to_lower(ext);
  }
  return parts;
}

}  // namespace

// The last component's bytes go straight to name_parts, without any conversion to text.
FileNameParts file_name_parts(const std::filesystem::path& path) { return name_parts(path.filename().native()); }

Status read_file_record(const Statement& row, FileRecord& record) {
  // Columns are read by index in kLoadAllSql's order; created_at and modified_at may be NULL and
  // read as absent, and finish gives the reader's status.
  RowReader read(row);
  record.id = read.integer(0);
  read.text(1, record.path);
  read.text(2, record.name);
  read.text(3, record.extension);
  record.size_bytes = read.integer(4);
  record.created_at = read.optional_integer(5);
  record.modified_at = read.optional_integer(6);
  record.indexed_at = read.integer(7);
  read.text(8, record.source_root);
  return std::move(read).finish();
}

Result<FileRecord> file_record_from_row(const Statement& row) {
  FileRecord record;
  // On a failed read the partly filled record is dropped and only the error returns.
  if (auto st = read_file_record(row, record); !st) return std::move(st).take_error();
  return record;
}

Result<FileMetadata> read_file_metadata(int dir_fd, const char* name) {
  struct statx st {};
  // STATX_BTIME is only a request: a file system may leave the birth time out, which the mask
  // check below detects.
  if (statx(dir_fd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return fail(std::strerror(errno));
  FileMetadata metadata;
  metadata.size_bytes = static_cast<std::int64_t>(st.stx_size);
  // Without the bit set, created_at stays absent rather than taking an invented value.
  if (st.stx_mask & STATX_BTIME) metadata.created_at = file_time(st.stx_btime);
  metadata.modified_at = file_time(st.stx_mtime);
  return metadata;
}

Status write_file_row(Connection& db, std::string_view path, const FileMetadata& metadata,
                      std::string_view source_root) {
  // The path and name keep the system's bytes, so that the row names the very file; the
  // keywords are matched against the lowered text, where other bytes read as U+FFFD.
  // The last component, as std::filesystem::path::filename() gives it on this system.
  const FileNameParts parts = name_parts(path.substr(path.rfind('/') + 1));
  // For that path the tokens are "notes.txt /home/u/notes.txt".
  const std::string tokens = to_lower(parts.name) + " " + to_lower(path);

  // Kept compiled on the connection: a scan runs this once per matching file.
  auto stmt = db.prepare_cached(kUpsertSql);
  if (!stmt) return std::move(stmt).take_error();
  // On a path conflict every other column is replaced, so the row keeps its id; indexed_at is
  // stamped with the time of this write.
  stmt->bind(1, path)
      .bind(2, parts.name)
      .bind(3, parts.extension)
      .bind(4, metadata.size_bytes)
      .bind(5, metadata.created_at)
      .bind(6, metadata.modified_at)
      .bind(7, unix_now())
      .bind(8, source_root)
      .bind(9, tokens);
  return stmt->run();
}

Status upsert_file(Connection& db, const std::filesystem::path& path, std::string_view source_root) {
  auto metadata = read_file_metadata(AT_FDCWD, path.c_str());
  if (!metadata) return std::move(metadata).take_error();
  return write_file_row(db, path.native(), *metadata, source_root);
}

Result<Statement> prepare_all_files_newest_first(Connection& db) { return db.prepare(kLoadAllSql); }

Result<std::vector<FileRecord>> load_all_files(Connection& db) {
  auto stmt = prepare_all_files_newest_first(db);
  if (!stmt) return std::move(stmt).take_error();
  return collect_rows(*stmt, file_record_from_row);
}

Status for_each_file(Connection& db, const std::function<void(const FileRecord&)>& use) {
  auto stmt = prepare_all_files_newest_first(db);
  if (!stmt) return std::move(stmt).take_error();
  // use receives a reference to this same record each time, so it must copy anything it keeps past
  // the call.
  FileRecord record;  // one record for every row: its texts keep their storage
  const auto read = [&](const Statement& row) -> Result<const FileRecord*> {
    if (auto st = read_file_record(row, record); !st) return std::move(st).take_error();
    return &record;
  };
  return for_each_row(*stmt, read, [&](const FileRecord* row) { use(*row); });
}

}  // namespace veltrin
