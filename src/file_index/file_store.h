#pragma once
// The one writer and the shared reader of the files table. Each takes a Connection, which
// only the AppState lock hands out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database.h"
#include "records/records.h"

namespace veltrin {

// The nine record columns in the order file_record_from_row reads them.
Result<FileRecord> file_record_from_row(const Statement& row);
// The same into an existing record, whose texts keep their storage.
Status read_file_record(const Statement& row, FileRecord& record);

// What the index keeps of a file's metadata.
struct FileMetadata {
  std::int64_t size_bytes = 0;
  std::optional<std::int64_t> created_at;   // absent when unknown or before 1970
  std::optional<std::int64_t> modified_at;  // absent before 1970
};

// The metadata of `name` (links followed) relative to the open directory `dir_fd`
// (AT_FDCWD: `name` is the path); the error is the system's message.
Result<FileMetadata> read_file_metadata(int dir_fd, const char* name);

// Inserts or updates the row of the file at `path` (the system's bytes) with the metadata
// read before.
Status write_file_row(Connection& db, std::string_view path, const FileMetadata& metadata,
                      std::string_view source_root);

// Both: inserts or updates the row of one file from its metadata (links followed).
Status upsert_file(Connection& db, const std::filesystem::path& path, std::string_view source_root);

// The query of every indexed file, newest first, for a caller that reads its rows as they come.
Result<Statement> prepare_all_files_newest_first(Connection& db);
// Every indexed file, newest first.
Result<std::vector<FileRecord>> load_all_files(Connection& db);
// The same one row at a time, without holding the index: `use` sees a record that the next
// row overwrites. The first failing row ends the walk with its error.
Status for_each_file(Connection& db, const std::function<void(const FileRecord&)>& use);

// The indexed columns derived from a file name and path text.
struct FileNameParts {
  std::string name;       // the system's bytes
  std::string extension;  // lower case, without the dot
};
FileNameParts file_name_parts(const std::filesystem::path& path);

}  // namespace veltrin
