/*
 * Tests the index views and commands reached through invoke: dashboard totals, the extension list,
 * the folder tree that merges folders on disk with folders known from indexed paths, argument
 * checking and reveal_file. ViewsTest writes scan_roots and files rows directly, or scans real
 * files made in its temporary folder. RevealTest puts a script named gdbus first on PATH that
 * writes its arguments to a log, so each test can read back the exact command line reveal_file
 * started; PATH is restored in TearDown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_index/index_views.h"
#include "file_index/reveal.h"
#include "test_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::invoke;
using test_support::write_file;

class ViewsTest : public test_support::AppFixture {
 protected:
  void add_root(const std::string& path) {
    auto stmt = db().prepare("INSERT INTO scan_roots (path, added_at) VALUES (?1, 1)");
    ASSERT_TRUE(stmt->bind(1, path).run());
  }
  // Rows get name 'n' and no created or modified time; only path, extension, size, indexed time
  // and root differ.
  void add_file(const std::string& path, const std::string& root, const std::string& ext = "pdf",
                std::int64_t size = 1, std::int64_t indexed = 1) {
    auto stmt = db().prepare(
        "INSERT INTO files (path, name, extension, size_bytes, indexed_at, source_root, search_tokens) "
        "VALUES (?1, 'n', ?2, ?3, ?4, ?5, '')");
    ASSERT_TRUE(stmt->bind(1, path).bind(2, ext).bind(3, size).bind(4, indexed).bind(5, root).run());
  }
  // With "{}" the parent is left out and the children of the scan roots are listed.
  std::string children(const std::string& args = "{}") {
    const auto answer = invoke(app, "list_folder_children", args);
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.json;
  }
};

TEST_F(ViewsTest, DashboardStats) {
  add_root("/r1");
  add_root("/r2");
  // folder_count counts scan roots, not folders holding files; with no files latest_indexed_at is
  // null and the size sum 0.
  EXPECT_EQ(invoke(app, "dashboard_stats").json,
            R"({"folder_count":2,"file_count":0,"latest_indexed_at":null,"total_size_bytes":0})");
  add_file("/r1/a.pdf", "/r1", "pdf", 10, 50);
  add_file("/r1/b.pdf", "/r1", "pdf", 32, 70);
  // After two files: 10 + 32 = 42 bytes, and the newest indexed time is 70.
  EXPECT_EQ(invoke(app, "dashboard_stats").json,
            R"({"folder_count":2,"file_count":2,"latest_indexed_at":70,"total_size_bytes":42})");
}

TEST_F(ViewsTest, FileExtensionsByCountThenName) {
  for (int i = 0; i < 3; ++i) add_file("/r/p" + std::to_string(i), "/r", "pdf");
  for (int i = 0; i < 3; ++i) add_file("/r/d" + std::to_string(i), "/r", "docx");
  for (int i = 0; i < 5; ++i) add_file("/r/x" + std::to_string(i), "/r", "xlsx");
  add_file("/r/none", "/r", "");
  // xlsx has 5 files, docx and pdf 3 each; the tie goes by name, docx before pdf, and the empty
  // extension is left out.
  EXPECT_EQ(invoke(app, "list_file_extensions").json, R"(["xlsx","docx","pdf"])");
  // 90 more single-file extensions bring the total to 93, of which only 80 are answered.
  for (int i = 0; i < 90; ++i) add_file("/r/e" + std::to_string(i), "/r", "e" + std::to_string(i));
  auto answer = invoke(app, "list_file_extensions");
  EXPECT_EQ(nlohmann::json::parse(answer.json).size(), 80u);
}

TEST_F(ViewsTest, FolderTreeWithoutRootsIsEmpty) { EXPECT_EQ(children(), "[]"); }

TEST_F(ViewsTest, FolderTreeJoinsDiskAndIndex) {
  const std::string r = (dir / "R").string();
  fs::create_directories(dir / "R/Zeta");
  fs::create_directories(dir / "R/alpha/deeper");
  fs::create_directories(dir / "R/.git");
  fs::create_directories(dir / "R/node_modules");
  // On disk the root holds Zeta, alpha, .git, node_modules and a symlink to alpha; only Zeta and
  // alpha are listed from disk.
  fs::create_directory_symlink(dir / "R/alpha", dir / "R/linked");
  add_root(r);
  add_file(r + "/alpha/deeper/x.pdf", r);
  add_file(r + "/alpha/y.pdf", r);
  add_file(r + "/top.pdf", r);                  // directly in the root: no child
  add_file(r + "/Gone/z.pdf", r);               // deleted from disk, still indexed
  add_file(r + "/.hidden/w.pdf", r);            // known only from the index: listed anyway
  // alpha counts 2 because files in its deeper folders count towards it.
  const nlohmann::json want = nlohmann::json::parse(R"([
    {"path":")" + r + R"(/.hidden","name":".hidden","file_count":1},
    {"path":")" + r + R"(/Gone","name":"Gone","file_count":1},
    {"path":")" + r + R"(/Zeta","name":"Zeta","file_count":0},
    {"path":")" + r + R"(/alpha","name":"alpha","file_count":2}
  ])");  // ascending byte order of the paths
  EXPECT_EQ(nlohmann::json::parse(children()), want);
  // A null or blank parentPath is the same as leaving it out.
  EXPECT_EQ(children(R"({"parentPath":null})"), children());
  EXPECT_EQ(children(R"({"parentPath":"   "})"), children());
}

TEST_F(ViewsTest, FolderTreeBelowAParent) {
  const std::string r = (dir / "Data").string();
  fs::create_directories(dir / "Data/Reports/2024");
  fs::create_directories(dir / "DataArchive/2024");
  add_root(r);
  add_file(r + "/Reports/2024/a.pdf", r);
  add_file(r + "/Reports/b.pdf", r);
  add_file((dir / "DataArchive/2024/c.pdf").string(), (dir / "DataArchive").string());
  // Old exists only in the index and d.pdf belongs to another root, yet Old is listed; DataArchive
  // shares the prefix "Data" but is not below Data/.
  add_file((dir / "Data/Old/d.pdf").string(), "/some/other/root");  // counted whatever its root
  const auto want = nlohmann::json::parse(R"([{"path":")" + r + R"(/Old","name":"Old","file_count":1},
                                              {"path":")" + r + R"(/Reports","name":"Reports","file_count":2}])");
  // Surrounding blanks and trailing slashes are stripped from the parent before use.
  EXPECT_EQ(nlohmann::json::parse(children(R"({"parentPath":" )" + r + R"(// "})")), want);
  const auto deeper = nlohmann::json::parse(children(R"({"parentPath":")" + r + R"(/Reports"})"));
  EXPECT_EQ(deeper, nlohmann::json::parse(R"([{"path":")" + r + R"(/Reports/2024","name":"2024","file_count":1}])"));
  // a parent that is not on disk: only children known from the index
  const auto missing = nlohmann::json::parse(children(R"({"parentPath":")" + r + R"(/Old"})"));
  EXPECT_EQ(missing, nlohmann::json::array());
}

// On Linux a backslash is an ordinary character of a name: the scan, the folder tree and the
// folder filter all split paths at "/" only.
TEST_F(ViewsTest, BackslashIsPartOfAName) {
  const fs::path root = dir / "R";
  // we\ird is a real folder holding sub/f.txt, while a\b.txt is a file in the root beside an empty
  // folder a.
  write_file(root / "we\\ird/sub/f.txt");
  write_file(root / "a\\b.txt");
  fs::create_directories(root / "a");
  const std::string r = root.string();
  ASSERT_TRUE(invoke(app, "add_scan_root", nlohmann::json{{"path", r}}.dump()).ok);
  // Both files are scanned; the backslash in their paths does not split them.
  EXPECT_EQ(invoke(app, "scan_for_search", R"({"request":{}})").json,
            R"({"scanned_files":2,"skipped_files":0,"errors":[]})");

  EXPECT_EQ(nlohmann::json::parse(children()), nlohmann::json::parse(R"([
    {"path":")" + r + R"(/a","name":"a","file_count":0},
    {"path":")" + r + R"(/we\\ird","name":"we\\ird","file_count":1}
  ])"));
  EXPECT_EQ(nlohmann::json::parse(children(nlohmann::json{{"parentPath", r + "/we\\ird"}}.dump())),
            nlohmann::json::parse(R"([{"path":")" + r + R"(/we\\ird/sub","name":"sub","file_count":1}])"));

  const auto search_paths = [&](const std::string& folder) {
    nlohmann::json request{{"request", {{"folder_path", folder}, {"keywords", "txt"}}}};
    std::vector<std::string> paths;
    for (const auto& record : nlohmann::json::parse(invoke(app, "search_files", request.dump()).json))
      paths.push_back(record["path"]);
    return paths;
  };
  // r/a finds nothing because a\b.txt is not below a/, and r/we finds nothing because the filter
  // needs a whole folder name.
  EXPECT_EQ(search_paths(r + "/a"), std::vector<std::string>{});
  EXPECT_EQ(search_paths(r + "/we\\ird"), std::vector<std::string>{r + "/we\\ird/sub/f.txt"});
  EXPECT_EQ(search_paths(r + "/we"), std::vector<std::string>{});

  // a folder filter below the root starts the walk there; "a" holds nothing
  EXPECT_EQ(invoke(app, "scan_for_search", nlohmann::json{{"request", {{"folder_path", r + "/a"}}}}.dump()).json,
            R"({"scanned_files":0,"skipped_files":0,"errors":[]})");
}

TEST_F(ViewsTest, ParentWithANulByteListsNothingFromDisk) {
  const std::string r = (dir / "R").string();
  fs::create_directories(dir / "R/Sub");
  add_root(r);
  // The index holds no files, so with nothing read from disk the answer is an empty list, not an
  // error.
  EXPECT_EQ(children(nlohmann::json{{"parentPath", r + std::string(1, '\0') + "x"}}.dump()), "[]");
}

TEST_F(ViewsTest, CommandArgumentsAndReplies) {
  const std::string r = (dir / "R").string();
  write_file(dir / "R/Docs/plan.pdf");
  write_file(dir / "R/Docs/notes.txt");
  ASSERT_TRUE(invoke(app, "add_scan_root", R"({"path":")" + r + R"("})").ok);

  // The extension filter ignores case: plan.pdf is scanned and notes.txt skipped.
  auto scan = invoke(app, "scan_for_search", R"({"request":{"extensions":["PDF"]}})");
  EXPECT_TRUE(scan.ok);
  EXPECT_EQ(scan.json, R"({"scanned_files":1,"skipped_files":1,"errors":[]})");
  auto found = invoke(app, "search_files", R"({"request":{"keywords":"plan"}})");
  ASSERT_TRUE(found.ok);
  const auto records = nlohmann::json::parse(found.json);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["path"], r + "/Docs/plan.pdf");
  EXPECT_EQ(records[0]["source_root"], r);
  // Only the one scanned file was indexed, so limit 5 answers a single record.
  EXPECT_EQ(nlohmann::json::parse(invoke(app, "recent_files", R"({"limit":5})").json).size(), 1u);

  // Each case leaves out a required key or gives it the wrong type: a fractional limit, a null
  // request, a number for parentPath.
  const std::vector<std::pair<std::string, std::string>> rejected{
      {"recent_files", "{}"},
      {"recent_files", R"({"limit":1.5})"},
      {"search_files", R"({"request":null})"},
      {"scan_for_search", "{}"},
      {"list_folder_children", R"({"parentPath":3})"},
      {"reveal_file", "{}"},
  };
  for (const auto& [name, args] : rejected) {
    const auto answer = invoke(app, name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_NE(answer.json.find("invalid args `"), std::string::npos) << answer.json;
  }
  // The message names the key and the command, then gives the parser's own reason.
  EXPECT_EQ(invoke(app, "recent_files", "{}").json,
            R"("invalid args `limit` for command `recent_files`: command recent_files missing required key limit")");
}

// A stand-in gdbus, first on PATH, that records its arguments one per line.
class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    fs::create_directories(dir_ / "bin");
    log_ = dir_ / "args.log";
    // The script writes each argument on its own line to a .part file and renames it when done, so
    // the log appears only once complete and recorded() never reads half a list.
    std::ofstream(dir_ / "bin/gdbus") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                             log_.string() + ".part\"\nmv \"" + log_.string() + ".part\" \"" +
                                             log_.string() + "\"\n";
    // owner_all gives the execute bit the shell needs to run the script.
    fs::permissions(dir_ / "bin/gdbus", fs::perms::owner_all);
    // The script's folder goes before the saved PATH, so it is found ahead of any other gdbus.
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // The stand-in runs on its own; wait for its record to appear.
  std::string recorded() {
    // Polls every 10 ms for about 5 seconds at most; if the log never appears the read gives an
    // empty string.
    for (int i = 0; i < 500 && !fs::exists(log_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  InvokeAnswer invoke_bare(const std::string& path) {
    FixedFolderApp bare(dir_.path() / "unused");
    return invoke(bare, "reveal_file", nlohmann::json{{"path", path}}.dump());
  }

  test_support::TempDir dir_;
  fs::path log_;
  std::string old_path_;
};

TEST_F(RevealTest, StartsGdbusWithTheFileUri) {
  // No set-up step: reveal_file needs no state.
  FixedFolderApp bare(dir_.path() / "unused");
  // Each byte outside the plain URI set is percent-encoded: space %20, ' %27, backslash %5C, %
  // %25, and ü as its UTF-8 bytes %C3%BC.
  const auto answer = invoke(bare, "reveal_file", R"({"path":"/home/u/My Files/a'b\\c%ü.pdf"})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  // The last two lines are the URI list and an empty final argument, which gives the closing
  // "\n\n".
  EXPECT_EQ(recorded(),
            "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n/org/freedesktop/FileManager1\n"
            "--method\norg.freedesktop.FileManager1.ShowItems\n"
            "['file:///home/u/My%20Files/a%27b%5Cc%25%C3%BC.pdf']\n\n");
}

TEST_F(RevealTest, TakesARelativePathFromTheCurrentFolder) {
  // "file://rel/..." would name a host called rel.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  const auto answer = invoke_bare("rel/x y.txt");
  // The old working folder is restored before the checks so the rest of the run sees it.
  fs::current_path(old_cwd);
  EXPECT_TRUE(answer.ok) << answer.json;
  const std::string expected = "\n['file://" + dir_.path().string() + "/rel/x%20y.txt']\n";
  EXPECT_NE(recorded().find(expected), std::string::npos) << recorded();
}

TEST_F(RevealTest, RefusesAPathHoldingANulByte) {
  using namespace std::string_literals;
  // A NUL at the start, middle or end is refused before any process starts; the text after the
  // prefix is the system message for EINVAL.
  for (const std::string& path : {"/home/u/a\0b.txt"s, "a.txt\0"s, "\0"s}) {
    const auto answer = invoke_bare(path);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("Could not read folder: Invalid argument")");
  }
  // No log means gdbus never ran.
  EXPECT_FALSE(fs::exists(log_)) << "gdbus was started: " << recorded();
}

TEST_F(RevealTest, AnswersTheSystemMessageWhenItCannotStart) {
  fs::remove(dir_ / "bin/gdbus");
  // With gdbus removed and PATH holding only bin, starting fails with the system's text for a
  // missing file.
  setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  EXPECT_EQ(reveal_file("/x").error(), "No such file or directory");
  std::ofstream(dir_ / "bin/gdbus") << "#!/bin/sh\n";
  // owner_read alone gives no execute bit, so starting fails with the system's permission text;
  // that check runs only when the effective user is not root.
  fs::permissions(dir_ / "bin/gdbus", fs::perms::owner_read);
  if (geteuid() != 0) {
    EXPECT_EQ(reveal_file("/x").error(), "Permission denied");
  }
  // Through the command the same failure comes back as an error answer.
  const auto answer = invoke_bare("/x");
  EXPECT_FALSE(answer.ok);
}

}  // namespace
}  // namespace veltrin
