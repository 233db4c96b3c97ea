#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "file_index/file_store.h"
#include "file_index/search.h"
#include "test_support.h"

namespace veltrin {
namespace {

using Opt = std::optional<std::int64_t>;

class SearchTest : public testing::AppFixture {
 protected:
  // Rows are written directly so that every time is fixed. Returns the row id.
  std::int64_t add(const std::string& path, Opt modified, Opt created = std::nullopt, std::int64_t indexed = 1) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    auto stmt = db().prepare(
        "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root, "
        "search_tokens) VALUES (?1, ?2, lower(?3), 1, ?4, ?5, ?6, 'root', '')");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, path).bind(2, name).bind(3, ext).bind(4, created).bind(5, modified).bind(6, indexed).run());
    return sqlite3_last_insert_rowid(db().handle());
  }

  std::vector<std::string> search(const SearchRequest& request, std::int64_t now = 2000000000) {
    auto result = search_files(state(), request, now);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    std::vector<std::string> paths;
    if (result)
      for (const auto& r : *result) paths.push_back(r.path);
    return paths;
  }

  static SearchRequest keywords(const std::string& words) {
    SearchRequest r;
    r.keywords = words;
    return r;
  }
};

TEST(Score, WeightsTable) {
  struct Case {
    std::string path;
    std::vector<std::string> tokens, extensions;
    DateRange range;
    Opt modified;
    std::int64_t want;
  };
  const std::vector<Case> cases{
      {"/plan/report", {"report", "plan"}, {}, {}, 10, 100 + 15 + 20},
      {"/x/report-plan.pdf", {"report", "plan"}, {}, {}, 10, 40 + 40 + 20},
      {"/Sites/Site.DWG", {"site.dwg"}, {"dwg"}, {}, 10, 100 + 25 + 20},
      {"/Sites/Site.DWG", {"site"}, {}, {}, 10, 40 + 20},
      {"/a/b.txt", {"b", "b", "zzz"}, {"pdf"}, {}, 10, 40 + 40 + 20},  // duplicates count; no type bonus
      {"/a/b.txt", {}, {}, {5, std::nullopt}, 10, 20},
      {"/a/b.txt", {}, {}, {11, std::nullopt}, 10, 0},
      {"/a/b.txt", {}, {}, {}, std::nullopt, 20},  // no date and no bounds: bonus
  };
  for (const auto& c : cases) {
    FileRecord r;
    r.path = c.path;
    r.name = c.path.substr(c.path.rfind('/') + 1);
    r.extension = r.name.substr(r.name.rfind('.') + 1);
    r.modified_at = c.modified;
    EXPECT_EQ(score_file(r, c.tokens, c.extensions, c.range), c.want) << c.path;
  }
}

TEST_F(SearchTest, BetterScoreFirstThenLaterModified) {
  add("/p/plan/report", 10);
  add("/p/x/report-plan.pdf", 50);
  add("/p/plan/report-b", 30);   // 40 + 15
  add("/p/plan/report-a", 20);   // 40 + 15, older
  EXPECT_EQ(search(keywords("report plan")),
            (std::vector<std::string>{"/p/plan/report", "/p/x/report-plan.pdf", "/p/plan/report-b", "/p/plan/report-a"}));
}

TEST_F(SearchTest, AbsentModifiedSortsAsZeroAndTiesKeepNewestFirst) {
  add("/p/created-only.txt", std::nullopt, 900);
  add("/p/old.txt", 5);
  add("/p/tie-indexed-early.txt", std::nullopt, std::nullopt, 100);
  add("/p/tie-indexed-late.txt", std::nullopt, std::nullopt, 200);
  // Equal scores: old.txt (5) beats every modified-less row; those keep the order of
  // load_all_files, newest by created, else indexed time.
  EXPECT_EQ(search(keywords("txt")), (std::vector<std::string>{"/p/old.txt", "/p/created-only.txt",
                                                               "/p/tie-indexed-late.txt", "/p/tie-indexed-early.txt"}));
}

TEST_F(SearchTest, LimitIsClamped) {
  ASSERT_TRUE(db().execute_batch("BEGIN"));
  for (int i = 0; i < 520; ++i) add("/p/f" + std::to_string(i) + ".txt", i);
  ASSERT_TRUE(db().execute_batch("COMMIT"));
  const std::vector<std::pair<Opt, std::size_t>> cases{
      {std::nullopt, 100}, {0, 1}, {-5, 1}, {10000, 500}, {7, 7}};
  for (const auto& [limit, want] : cases) {
    SearchRequest r;
    r.limit = limit;
    EXPECT_EQ(search(r).size(), want);
  }
}

TEST_F(SearchTest, FolderFilterIsExactAndCaseSensitive) {
  for (const char* p : {"/Projects/a.dwg", "/Projects/sub/b.dwg", "/Projects2/c.dwg", "/projects/d.dwg",
                        "/Projects\\e.dwg", "/home/u/Projects/f.dwg"})
    add(p, 10);
  SearchRequest r;
  r.folder_path = "/Projects/";
  auto got = search(r);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"/Projects/a.dwg", "/Projects/sub/b.dwg"}));
  r.folder_path = "/home/u/Projects";
  EXPECT_EQ(search(r), std::vector<std::string>{"/home/u/Projects/f.dwg"});
}

TEST_F(SearchTest, RecordWithoutDatesPassesOnlyWithoutTimeFilter) {
  add("/p/undated.txt", std::nullopt, std::nullopt, 100);
  EXPECT_EQ(search({}), std::vector<std::string>{"/p/undated.txt"});
  SearchRequest r;
  r.date_from = 0;
  EXPECT_EQ(search(r), std::vector<std::string>{});
}

TEST_F(SearchTest, FallbackIsNewestUnscoredWithinLimitTimesFive) {
  const std::int64_t now = 2000000000;
  add("/p/old-match.pdf", now - 30 * 86400);   // outside the last week
  add("/p/a.pdf", now - 3 * 86400);
  add("/p/b.txt", now - 2 * 86400);
  add("/p/c.pdf", now - 86400);
  SearchRequest r = keywords("nothing-matches");
  r.extension = "pdf";
  r.rough_time = "last week";
  EXPECT_EQ(search(r, now), (std::vector<std::string>{"/p/c.pdf", "/p/a.pdf"}));

  // limit 1 looks at the 5 newest rows only: an older pdf outside them is not found
  ASSERT_TRUE(db().execute_batch("BEGIN"));
  for (int i = 0; i < 5; ++i) add("/p/new" + std::to_string(i) + ".txt", now - i);
  ASSERT_TRUE(db().execute_batch("COMMIT"));
  r.limit = 1;
  EXPECT_EQ(search(r, now), std::vector<std::string>{});
  r.limit = 2;  // 10 rows: both pdf files of the last week are among them
  EXPECT_EQ(search(r, now), (std::vector<std::string>{"/p/c.pdf", "/p/a.pdf"}));
}

TEST_F(SearchTest, EmptyIndexAnswersEmptyList) { EXPECT_EQ(search(keywords("x")), std::vector<std::string>{}); }

TEST_F(SearchTest, UnreadableRowFailsTheWholeSearch) {
  add("/p/a.txt", 10);
  ASSERT_TRUE(db().execute_batch("UPDATE files SET size_bytes = 'big'"));
  auto result = search_files(state(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid column type Text at index: 4, name: size_bytes, expected integer");
  EXPECT_FALSE(recent_files(state(), 3));
}

// The streaming search must answer exactly what filtering the whole newest-first list,
// sorting it stably with scores computed per comparison and cutting it would answer.
TEST_F(SearchTest, StreamingMatchesTheReferenceAlgorithm) {
  const std::vector<std::string> names{"Report", "plan", "Plan-report", "budget", "ρΕΠΟΡΤ", "site.dwg"};
  const std::vector<std::string> exts{"pdf", "PDF", "dwg", "txt", ""};
  ASSERT_TRUE(db().execute_batch("BEGIN"));
  for (int i = 0; i < 300; ++i) {
    const std::string ext = exts[i % exts.size()];
    const std::string folder = (i % 3 == 0) ? "/data/plans/" : (i % 3 == 1) ? "/data/Reports/" : "/other/";
    const Opt modified = i % 7 == 0 ? Opt() : Opt((i * 37) % 50);
    add(folder + names[i % names.size()] + std::to_string(i) + (ext.empty() ? "" : "." + ext), modified,
        Opt(i % 11), i % 13);
  }
  ASSERT_TRUE(db().execute_batch("COMMIT"));

  std::vector<SearchRequest> requests(6);
  requests[0].keywords = "report";
  requests[1].keywords = "plan 1";  // "1" occurs in many names and paths
  requests[1].extension = "PDF";
  requests[2].folder_path = "/data";
  requests[2].date_from = 10;
  requests[2].date_to = 40;
  requests[3].keywords = "ρεπορτ";
  requests[4].description = "site drawing";
  requests[4].limit = 3;
  requests[5].keywords = "zzz";
  requests[5].extensions = std::vector<std::string>{"txt"};

  for (const auto& request : requests) {
    const SearchFilters filters = derive_search_filters(request, 2000000000);
    auto all = load_all_files(db());
    ASSERT_TRUE(all);
    std::vector<FileRecord> want;
    for (const auto& r : *all)
      if (passes_search_filters(r, filters)) want.push_back(r);
    const std::size_t limit = request.limit ? static_cast<std::size_t>(*request.limit) : 100;
    if (want.empty()) {
      auto fallback = query_recent_files(db(), static_cast<std::int64_t>(limit), filters.folder, filters.extensions,
                                         filters.range);
      ASSERT_TRUE(fallback);
      want = *fallback;
    } else {
      std::stable_sort(want.begin(), want.end(), [&](const FileRecord& a, const FileRecord& b) {
        const auto sa = score_file(a, filters.tokens, filters.extensions, filters.range);
        const auto sb = score_file(b, filters.tokens, filters.extensions, filters.range);
        if (sa != sb) return sa > sb;
        return a.modified_at.value_or(0) > b.modified_at.value_or(0);
      });
      if (want.size() > limit) want.resize(limit);
    }
    auto got = search_files(state(), request, 2000000000);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want) << request.keywords.value_or(request.description.value_or("-"));
  }
}

TEST_F(SearchTest, RecentFilesNewestFirstWithClampedLimit) {
  add("/p/a", 10);
  add("/p/b", std::nullopt, 30);
  add("/p/c", std::nullopt, std::nullopt, 20);
  add("/p/d", 5);
  const auto paths = [&](std::int64_t limit) {
    std::vector<std::string> out;
    auto result = recent_files(state(), limit);
    EXPECT_TRUE(result);
    for (const auto& r : *result) out.push_back(r.path);
    return out;
  };
  EXPECT_EQ(paths(3), (std::vector<std::string>{"/p/b", "/p/c", "/p/a"}));
  EXPECT_EQ(paths(0), std::vector<std::string>{"/p/b"});
  EXPECT_EQ(paths(std::int64_t{1} << 62), (std::vector<std::string>{"/p/b", "/p/c", "/p/a", "/p/d"}));
}

}  // namespace
}  // namespace veltrin
