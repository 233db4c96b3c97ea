#pragma once
// Fixtures for the cleanup tests: files on disk indexed under a root, suggestions made of
// them, and views of the log and the index.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/execute_suggestion.h"
#include "file_index/file_store.h"
#include "store/rows.h"
#include "test_support.h"

namespace veltrin::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CleanupFixture : public AppFixture {
 protected:
  // Writes the file (content: its own relative name), indexes it under `root_`, and
  // answers its record as the index holds it.
  FileRecord indexed(const std::string& rel, const std::string& content = "") {
    const std::filesystem::path p = root_ / rel;
    write_file(p, content.empty() ? rel : content);
    EXPECT_TRUE(upsert_file(db(), p, root_.string()));
    return record_of(p.string()).value_or(FileRecord{});
  }

  std::optional<FileRecord> record_of(const std::string& path) {
    auto files = load_all_files(db());
    EXPECT_TRUE(files);
    for (auto& f : *files)
      if (f.path == path) return f;
    return std::nullopt;
  }

  static CleanupSuggestion suggestion(const std::string& action, std::vector<FileRecord> files,
                                      std::optional<std::string> name = std::nullopt,
                                      std::optional<std::string> folder = std::nullopt,
                                      const std::string& title = "Tidy up") {
    CleanupSuggestion s;
    s.id = "test";
    s.kind = "Test";
    s.action = action;
    s.title = title;
    s.reason = "because";
    s.suggested_name = std::move(name);
    s.suggested_folder = std::move(folder);
    s.files = std::move(files);
    return s;
  }

  Result<OrganizationAction> execute(const CleanupSuggestion& s, std::optional<std::string> remark = std::nullopt) {
    return execute_cleanup_suggestion(state(), s, remark, [this] { return app.app_data_dir(); });
  }

  std::int64_t count(const std::string& table) {
    auto stmt = db().prepare("SELECT count(*) FROM " + table);
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->column_int(0);
  }

  std::vector<std::string> indexed_paths() {
    auto stmt = db().prepare("SELECT path FROM files ORDER BY path");
    return *collect_rows(*stmt, first_text_column);
  }

  std::filesystem::path stash() const { return dir / "data" / "Veltrin Stash"; }

  std::filesystem::path root_ = dir / "root";
};

inline std::int64_t mtime_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace veltrin::testing
