// Files whose paths are not UTF-8, through the commands as the page sends and reads them:
// every row and every result names a file that is there, and each such file is found and
// acted on with its exact bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/free_json.h"
#include "records/json_read.h"
#include "records/json_write.h"
#include "statement_hook.h"
#include "test_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::write_file;

std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

bool regular_file_at(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular files below `root`, links not followed, sorted.
std::vector<std::string> files_on_disk(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.symlink_status().type() == fs::file_type::regular) out.push_back(entry.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class PathBytes : public test_support::AppFixture {
 protected:
  // A command given JSON text, read as the bridge reads the page's requests; its answer is
  // read back the same way.
  json call(const std::string& name, const std::string& args, bool ok = true) {
    FreeJson request = read_free_json(args);
    EXPECT_EQ(request.fault, FreeJsonFault::kNone) << args;
    const InvokeAnswer answer = test_support::invoke_payload(app, name, Payload(std::move(request.value)));
    EXPECT_EQ(answer.ok, ok) << name << " " << args << ": " << answer.json;
    FreeJson read = read_free_json(answer.json);
    EXPECT_EQ(read.fault, FreeJsonFault::kNone) << answer.json;
    return std::move(read.value);
  }

  json search(const std::string& request = "{}") { return call("search_files", R"({"request":)" + request + "}"); }
  void scan() { call("scan_for_search", R"({"request":{}})"); }

  // Every result names a regular file that is there, and the results below `root` are
  // exactly the files on disk there.
  void expect_results_are_the_files(const fs::path& root, const std::string& step) {
    std::vector<std::string> below;
    for (const json& record : search()) {
      const std::string path = record.at("path").get<std::string>();
      EXPECT_TRUE(regular_file_at(path)) << step << ": " << json_text(path);
      EXPECT_EQ(record.at("name").get<std::string>(), fs::path(path).filename().string()) << step;
      if (path.starts_with(root.string() + "/")) below.push_back(path);
    }
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, files_on_disk(root)) << step;
  }

  // The result for the file at `path`, written again as JSON text, as the page sends it back.
  std::string result_text(const std::string& path) {
    for (const json& record : search()) {
      if (record.at("path").get<std::string>() != path) continue;
      auto read = file_record_from_value(JsonRef(record));
      EXPECT_TRUE(read) << read.error();
      return read ? to_json_text(*read, file_record_to_json) : std::string("{}");
    }
    ADD_FAILURE() << "no result names " << json_text(path);
    return "{}";
  }

  // Carries out a suggestion for the one file; answers the action's id.
  std::int64_t act(const std::string& action, const std::string& path, const std::string& name = "null",
                   const std::string& folder = "null") {
    const json done = call("execute_cleanup_suggestion",
                           R"({"suggestion":{"id":"s","kind":"k","action":")" + action +
                               R"(","title":"t","reason":"r","suggested_name":)" + name +
                               R"(,"suggested_folder":)" + folder + R"(,"warning":null,"files":[)" +
                               result_text(path) + "]}}");
    EXPECT_EQ(done.at("files").size(), 1u) << action;
    if (done.at("files").empty()) return done.value("id", std::int64_t{0});
    EXPECT_EQ(done["files"][0].at("original_path").get<std::string>(), path) << action;
    EXPECT_FALSE(regular_file_at(path)) << action;
    EXPECT_TRUE(regular_file_at(done["files"][0].at("new_path").get<std::string>())) << action;
    return done.at("id").get<std::int64_t>();
  }

  void revert(std::int64_t id) {
    const json actions = call("revert_organization_action", R"({"id":)" + std::to_string(id) + "}");
    const auto reverted = std::find_if(actions.begin(), actions.end(), [&](const json& a) { return a.at("id") == id; });
    ASSERT_NE(reverted, actions.end()) << id;
    EXPECT_FALSE(reverted->at("reverted_at").is_null()) << id;
  }
};

TEST_F(PathBytes, FileFolderAndLinkTargetThatAreNotUtf8) {
  const struct {
    const char* what;
    std::string file;                       // below the root, as the scan finds it
    std::optional<std::string> moved_from;  // where it starts, when a move through a link puts it there
  } cases[] = {
      {"a file name", "n\xFE.txt", std::nullopt},
      {"a folder name", "d\xFF/x.txt", std::nullopt},
      {"a link's real folder", "d\xFF/ok.txt", "ok.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = dir / ("root" + std::to_string(n++));
    for (const char* name : {"d\xFF/x.txt", "n\xFE.txt", "caf\xE9.txt", "ok.txt", "é.txt", "日本.txt"})
      write_file(root / name);
    fs::create_directory_symlink("d\xFF", root / "L");
    call("add_scan_root", R"({"path":)" + json_text(root.string()) + "}");
    scan();
    expect_results_are_the_files(root, "scan");

    const std::string file = (root / c.file).string();
    std::optional<std::int64_t> move;
    if (c.moved_from) {
      move = act("move", (root / *c.moved_from).string(), "null", json_text((root / "L").string()));
      ASSERT_TRUE(regular_file_at(file));
      expect_results_are_the_files(root, "move through the link");
    }

    const std::int64_t stash = act("stash", file);
    expect_results_are_the_files(root, "stash");
    revert(stash);
    ASSERT_TRUE(regular_file_at(file));
    expect_results_are_the_files(root, "stash reverted");

    const std::int64_t rename = act("rename", file, R"("m\udcfd.txt")");
    EXPECT_TRUE(regular_file_at((fs::path(file).parent_path() / "m\xFD.txt").string()));
    expect_results_are_the_files(root, "rename");
    revert(rename);
    ASSERT_TRUE(regular_file_at(file));
    expect_results_are_the_files(root, "rename reverted");

    if (move) {
      revert(*move);
      ASSERT_TRUE(regular_file_at((root / *c.moved_from).string()));
      expect_results_are_the_files(root, "move reverted");
      scan();
      expect_results_are_the_files(root, "move reverted, scan");
      act("move", (root / *c.moved_from).string(), "null", json_text((root / "L").string()));
    }

    fs::remove(file);
    scan();
    expect_results_are_the_files(root, "deleted by hand, scan");
    scan();
    expect_results_are_the_files(root, "second scan");
  }
}

// A root whose own path is not UTF-8 works as any other: it is listed, scanned, filtered by
// folder and shown as folders with the bytes it has.
TEST_F(PathBytes, ARootWhosePathIsNotUtf8) {
  const fs::path root = dir / "r\xE9";
  write_file(root / "sub\xFF/a.txt");
  write_file(root / "b.txt");
  const json roots = call("add_scan_root", R"({"path":)" + json_text(root.string()) + "}");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].at("path").get<std::string>(), root.string());
  scan();
  expect_results_are_the_files(root, "scan");

  const json in_sub = search(R"({"folder_path":)" + json_text((root / "sub\xFF").string()) + "}");
  ASSERT_EQ(in_sub.size(), 1u);
  EXPECT_EQ(in_sub[0].at("path").get<std::string>(), (root / "sub\xFF/a.txt").string());

  const json children = call("list_folder_children", R"({"parentPath":)" + json_text(root.string()) + "}");
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].at("path").get<std::string>(), (root / "sub\xFF").string());
  EXPECT_EQ(children[0].at("name").get<std::string>(), "sub\xFF");
  EXPECT_EQ(children[0].at("file_count").get<std::int64_t>(), 1);
}

// Rows that name no file go at the next scan, also the rows that scan does not write again:
// an older build's spelling with U+FFFD, a file deleted by hand, a link or a file in its place
// or in its folder's. A file put back before the rows are deleted (as another copy's action
// may) keeps its row.
TEST_F(PathBytes, RowsThatNameNoFileGoAtTheNextScan) {
  const fs::path root = dir / "root";
  for (const char* name : {"n\xFE.txt", "gone.txt", "kept.txt", "d\xFF/kept.txt", "link.txt", "sub/f.txt", "back.txt"})
    write_file(root / name);
  call("add_scan_root", R"({"path":)" + json_text(root.string()) + "}");
  scan();
  const std::string older = (root / "n\xEF\xBF\xBD.txt").string();
  ASSERT_TRUE(db().execute_batch(
      "INSERT INTO files (path, name, extension, size_bytes, indexed_at, source_root, search_tokens) VALUES ('" +
      older + "', 'n\xEF\xBF\xBD.txt', 'txt', 1, 1, '" + root.string() + "', '')"));
  for (const char* name : {"n\xFE.txt", "gone.txt", "link.txt", "back.txt"}) fs::remove(root / name);
  fs::create_symlink("kept.txt", root / "link.txt");
  fs::remove_all(root / "sub");
  write_file(root / "sub");
  const std::vector<std::string> there{(root / "back.txt").string(), (root / "d\xFF/kept.txt").string(),
                                       (root / "kept.txt").string()};

  const struct {
    const char* request;
    bool finds_sub;  // the file now named as the folder was
  } scans[] = {{R"({"keywords":"nothing-matches"})", false}, {"{}", true}};
  for (const auto& s : scans) {
    {
      // the scan writes no batch here: its first transaction is the one that deletes rows
      test_support::StatementHook put_back(db(), "BEGIN IMMEDIATE", 1, [&] { write_file(root / "back.txt"); });
      call("scan_for_search", std::string(R"({"request":)") + s.request + "}");
    }
    std::vector<std::string> paths;
    for (const json& record : search()) paths.push_back(record.at("path").get<std::string>());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> want = there;
    if (s.finds_sub) want.push_back((root / "sub").string());
    EXPECT_EQ(paths, want) << s.request;
  }
}

}  // namespace
}  // namespace veltrin
