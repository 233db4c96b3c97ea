#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "records/records.h"
#include "store/database.h"

namespace veltrin {

// A file's row as the index keeps it.
struct IndexRow {
  std::string path;
  std::string source_root;
};

// Where the index keeps a file that an action or a revert put at a path, which may pass
// through links: where a root's walk reaches the file's real place, spelled below that
// root's own path, so that a later scan updates the row instead of adding one; else at its
// real path. Real paths are looked up once per root and once per folder, so the files of
// one action that share a folder pay for one look-up.
class IndexSpelling {
 public:
  explicit IndexSpelling(const std::vector<ScanRoot>& roots);
  static Result<IndexSpelling> of_roots(Connection& db);

  // The row of the file at `path`, whose folder exists. Under `root` when that root reaches
  // it, else under the first root that does; outside every root, under `root` all the same,
  // so the row goes when that root is removed. The path as given when its folder has no real
  // path.
  IndexRow row_for(const std::string& path, std::string_view root);
  // Every path at which this rule may have written the row of the file at `path`: the path
  // itself, its spelling under each root that reaches it, and its real path.
  std::vector<std::string> rows_for(const std::string& path);
  // The file at `path` as the log keeps it: the real path of its folder and its name, so that
  // two actions name one place alike and a revert comes home by a way without links. The path
  // as given when its folder has no real path, or when the real one is too long to reach.
  std::string real_place(const std::string& path);

 private:
  struct Root {
    std::string path;
    std::string real;
  };
  // A folder as the index spells it: its real path, and the folder under each root that
  // reaches it (by the root's index).
  struct Folder {
    std::string real;
    std::vector<std::pair<std::size_t, std::string>> in_roots;
  };
  const Folder* folder(const std::string& folder);

  std::vector<Root> roots_;
  std::unordered_map<std::string, std::optional<Folder>> folders_;
};

// Deletes the rows at these paths. The caller holds the lock.
Status delete_rows(Connection& db, const std::vector<std::string>& paths);

// After a file moved to `moved_to`: writes its row (metadata read at `moved_to`, the way the
// move went, since the row's own spelling may be too long to reach), then deletes the rows
// that named it before, but never the row just written. The caller holds the lock.
Status reindex_moved_file(Connection& db, const std::string& moved_to, const IndexRow& row,
                          const std::vector<std::string>& gone);

}  // namespace veltrin
