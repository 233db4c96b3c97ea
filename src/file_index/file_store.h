#pragma once
// The one writer and the shared reader of the files table. Callers hold the AppState lock.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database.h"
#include "records/records.h"

namespace veltrin {

// The nine record columns in the order file_record_from_row reads them.
Result<FileRecord> file_record_from_row(const Statement& row);

// Inserts or updates the row of one file from its metadata (links followed).
Status upsert_file(Connection& db, const std::filesystem::path& path, std::string_view source_root);
// The same, reading the metadata of `name` relative to the open directory `dir_fd`
// (AT_FDCWD: `name` is the path); `path` is the file's full path.
Status upsert_file_at(Connection& db, int dir_fd, const char* name, const std::filesystem::path& path,
                      std::string_view source_root);

// Every indexed file, newest first.
Result<std::vector<FileRecord>> load_all_files(Connection& db);

// The indexed columns derived from a file name and path text.
struct FileNameParts {
  std::string name;       // empty when the name is not valid Unicode
  std::string extension;  // lower case, without the dot
};
FileNameParts file_name_parts(const std::filesystem::path& path);

}  // namespace veltrin
