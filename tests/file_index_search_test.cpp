/*
 * Tests file search against the app's database: scoring of single records, ordering by score and
 * then modified time, limit clamping, folder, type and date filters, the unscored fallback when
 * keywords match nothing, the BestResults collector that holds only the limit, and recent_files.
 * SearchTest writes rows into the files table directly with fixed times, then calls search_files
 * with a fixed now and compares the answered paths in order. Ties left after score and modified
 * time follow load_all_files, newest by the first present of created, modified and indexed time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "file_index/search.h"
#include "test_support.h"

namespace veltrin {
namespace {

using Opt = std::optional<std::int64_t>;

class SearchTest : public test_support::AppFixture {
 protected:
  // Rows are written directly so that every time is fixed. Returns the row id.
  std::int64_t add(const std::string& path, Opt modified, Opt created = std::nullopt, std::int64_t indexed = 1) {
    // The name is the text after the last '/', or the whole path when there is none:
    // "/p/x/Report.PDF" gives "Report.PDF".
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension, so ".profile" gets "" while
    // "a.tar.gz" gets "gz"; the SQL then lower-cases it, so "Report.PDF" stores "pdf".
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    // Every row gets size 1, source root 'root' and empty search tokens; only path, name,
    // extension and the three times differ between tests.
    auto stmt = db().prepare(
        "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root, "
        "search_tokens) VALUES (?1, ?2, lower(?3), 1, ?4, ?5, ?6, 'root', '')");
    // EXPECT rather than ASSERT because gtest's ASSERT macros return from the function and so only
    // work in functions returning void.
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, path).bind(2, name).bind(3, ext).bind(4, created).bind(5, modified).bind(6, indexed).run());
    // The id is the connection's last insert, so it must be read right after run() on the same
    // handle.
    return sqlite3_last_insert_rowid(db().handle());
  }

  // A fixed default now makes rough-time filters such as "last week" give the same answer on every
  // run.
  std::vector<std::string> search(const SearchRequest& request, std::int64_t now = 2000000000) {
    auto result = search_files(state(), request, now);
    // On failure the error text is printed and an empty list returned, so comparisons fail instead
    // of crashing.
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
  // Reading the wants: 100 when the name equals a token, 40 when the name contains it, 15 when it
  // is found only in the folders of the path, 25 when the extension is among the requested ones,
  // and 20 when the modified time lies in the range or there is neither a time nor a bound. Each
  // token adds only its best match, so "report" in /plan/report counts 100, not 100 + 15.
  const std::vector<Case> cases{
      {"/plan/report", {"report", "plan"}, {}, {}, 10, 100 + 15 + 20},
      {"/x/report-plan.pdf", {"report", "plan"}, {}, {}, 10, 40 + 40 + 20},
      {"/Sites/Site.DWG", {"site.dwg"}, {"dwg"}, {}, 10, 100 + 25 + 20},
      {"/Sites/Site.DWG", {"site"}, {}, {}, 10, 40 + 20},
      {"/a/b.txt", {"b", "b", "zzz"}, {"pdf"}, {}, 10, 40 + 40 + 20},  // duplicates count; no type bonus
      {"/a/b.txt", {}, {}, {5, std::nullopt}, 10, 20},
      {"/a/b.txt", {}, {}, {11, std::nullopt}, 10, 0},
      {"/a/b.txt", {}, {}, {}, std::nullopt, 20},  // no date and no bounds: bonus
      // tokens count without regard to letter case, by full case folding
      {"/x/ΟΔΟΣ.pdf", {"οδος"}, {}, {}, 10, 40 + 20},
      {"/x/Straße.pdf", {"strasse"}, {}, {}, 10, 40 + 20},
      {"/x/STRASSE", {"straße"}, {}, {}, 10, 100 + 20},
      {"/STRASSE/x.pdf", {"straße"}, {}, {}, 10, 15 + 20},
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

// Scores: /p/plan/report 100 + 15, report-plan.pdf 40 + 40, and the two report- rows 40 + 15 each;
// their tie goes to the later modified time, 30 before 20.
TEST_F(SearchTest, BetterScoreFirstThenLaterModified) {
  add("/p/plan/report", 10);
  add("/p/x/report-plan.pdf", 50);
  add("/p/plan/report-b", 30);   // 40 + 15
  add("/p/plan/report-a", 20);   // 40 + 15, older
  EXPECT_EQ(search(keywords("report plan")),
            (std::vector<std::string>{"/p/plan/report", "/p/x/report-plan.pdf", "/p/plan/report-b", "/p/plan/report-a"}));
}

// All four names contain "txt", so the scores are equal and only the tie rules decide: the three
// rows without a modified time follow load order by created 900, indexed 200, indexed 100.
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
  // The 520 inserts share one transaction and are committed together.
  ASSERT_TRUE(db().execute_batch("BEGIN"));
  for (int i = 0; i < 520; ++i) add("/p/f" + std::to_string(i) + ".txt", i);
  ASSERT_TRUE(db().execute_batch("COMMIT"));
  // With 520 rows the upper clamp shows: no limit means 100, zero and negatives rise to 1, 10000
  // falls to 500 and 7 stays 7.
  const std::vector<std::pair<Opt, std::size_t>> cases{
      {std::nullopt, 100}, {0, 1}, {-5, 1}, {10000, 500}, {7, 7}};
  for (const auto& [limit, want] : cases) {
    SearchRequest r;
    r.limit = limit;
    EXPECT_EQ(search(r).size(), want);
  }
}

// Only paths that start with the folder followed by '/' match: /Projects2 and /projects differ,
// /Projects\e.dwg has a backslash where '/' is needed, and /home/u/Projects/f.dwg does not start
// with /Projects.
TEST_F(SearchTest, FolderFilterIsExactAndCaseSensitive) {
  for (const char* p : {"/Projects/a.dwg", "/Projects/sub/b.dwg", "/Projects2/c.dwg", "/projects/d.dwg",
                        "/Projects\\e.dwg", "/home/u/Projects/f.dwg"})
    add(p, 10);
  SearchRequest r;
  r.folder_path = "/Projects/";
  auto got = search(r);
  // All rows share modified time 10, so sorting keeps the check about which rows match, not their
  // tie order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"/Projects/a.dwg", "/Projects/sub/b.dwg"}));
  r.folder_path = "/home/u/Projects";
  EXPECT_EQ(search(r), std::vector<std::string>{"/home/u/Projects/f.dwg"});
}

TEST_F(SearchTest, RecordWithoutDatesPassesOnlyWithoutTimeFilter) {
  add("/p/undated.txt", std::nullopt, std::nullopt, 100);
  EXPECT_EQ(search({}), std::vector<std::string>{"/p/undated.txt"});
  SearchRequest r;
  // Any bound, even a date_from of 0, drops a row that has neither created nor modified time.
  r.date_from = 0;
  EXPECT_EQ(search(r), std::vector<std::string>{});
}

// Keywords that match nothing make the search answer the newest rows that pass the other filters,
// unscored: b.txt fails the type and old-match.pdf fails "last week" against now, leaving c then
// a. With the default limit of 100 the window is 500 rows, so all four are seen.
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
  // These five txt rows are now the newest, so with limit 1 the five-row window holds no pdf.
  for (int i = 0; i < 5; ++i) add("/p/new" + std::to_string(i) + ".txt", now - i);
  ASSERT_TRUE(db().execute_batch("COMMIT"));
  r.limit = 1;
  EXPECT_EQ(search(r, now), std::vector<std::string>{});
  r.limit = 2;  // 10 rows: both pdf files of the last week are among them
  EXPECT_EQ(search(r, now), (std::vector<std::string>{"/p/c.pdf", "/p/a.pdf"}));
}

// The fallback reads the newest limit × 5 rows: a match at that very row is found, one just
// past it is not.
TEST_F(SearchTest, FallbackWindowEndsAtLimitTimesFive) {
  const std::int64_t now = 2000000000;
  ASSERT_TRUE(db().execute_batch("BEGIN"));
  add("/p/past.pdf", now - 16);  // the 16th newest row
  add("/p/last-in.pdf", now - 15);  // the 15th
  // new1 to new14 sit at now-1 to now-14, so they fill the first 14 places of the window.
  for (int i = 1; i <= 14; ++i) add("/p/new" + std::to_string(i) + ".txt", now - i);
  ASSERT_TRUE(db().execute_batch("COMMIT"));
  SearchRequest r = keywords("nothing-matches");
  r.extension = "pdf";
  r.limit = 3;  // 15 rows
  EXPECT_EQ(search(r, now), std::vector<std::string>{"/p/last-in.pdf"});
  r.limit = 4;  // 20 rows: both, newest first
  EXPECT_EQ(search(r, now), (std::vector<std::string>{"/p/last-in.pdf", "/p/past.pdf"}));
}

TEST_F(SearchTest, EmptyIndexAnswersEmptyList) { EXPECT_EQ(search(keywords("x")), std::vector<std::string>{}); }

// Storing text in size_bytes makes the row fail to read as an integer; the error names the column
// and its index, and both search_files and recent_files fail rather than skip the row.
TEST_F(SearchTest, UnreadableRowFailsTheWholeSearch) {
  add("/p/a.txt", 10);
  ASSERT_TRUE(db().execute_batch("UPDATE files SET size_bytes = 'big'"));
  auto result = search_files(state(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid column type Text at index: 4, name: size_bytes, expected integer");
  EXPECT_FALSE(recent_files(state(), 3));
}

// Only the best `limit` matches are held while the rows stream by; the answer must still be
// that of ordering every match and cutting the list, ties included. Scores worked out by hand.
TEST_F(SearchTest, AnswersKeepTheSearchOrderAcrossLimitsAndTies) {
  // rows newest first: budget 60, alpha 50, report-b 45, report-c 42, report-a 40,
  // Report-final 30, notes 25, ΡΕΠΟΡΤ 20, plans/report 10
  add("/d/plans/report", 10);                         // "report": 100
  add("/d/report/alpha.txt", 50);                      // 15
  add("/d/x/Report-final.pdf", 30);                    // 40
  add("/d/x/report-a.pdf", std::nullopt, 40);          // 40, modified counts as 0
  add("/d/x/report-b.pdf", std::nullopt, 45);          // 40, modified counts as 0
  add("/d/x/report-c.pdf", std::nullopt, std::nullopt, 42);  // 40, no date at all
  // ΡΕΠΟΡΤ.txt and notes.txt match only the Greek keyword: 40 for the name and 15 for the folder.
  add("/d/gr/ΡΕΠΟΡΤ.txt", 20);
  add("/d/ρεπορτ/notes.txt", 25);
  add("/other/budget.txt", 60);

  struct Case {
    const char* what;
    SearchRequest request;
    std::vector<std::string> want;
  };
  const auto request = [](std::optional<std::string> words, Opt limit = std::nullopt) {
    SearchRequest r;
    r.keywords = std::move(words);
    r.limit = limit;
    return r;
  };
  // In the first case Report-final leads the 40s by its modified time 30; the other three have
  // none and keep load order by created 45, indexed 42 and created 40.
  std::vector<Case> cases{
      {"all, ties in newest-first order",
       request("report"),
       {"/d/plans/report", "/d/x/Report-final.pdf", "/d/x/report-b.pdf", "/d/x/report-c.pdf", "/d/x/report-a.pdf",
        "/d/report/alpha.txt"}},
      {"cut inside a tie", request("report", 3), {"/d/plans/report", "/d/x/Report-final.pdf", "/d/x/report-b.pdf"}},
      {"cut after a tie's second", request("report", 4),
       {"/d/plans/report", "/d/x/Report-final.pdf", "/d/x/report-b.pdf", "/d/x/report-c.pdf"}},
      {"limit 1", request("report", 1), {"/d/plans/report"}},
      {"Unicode lower case", request("ρεπορτ"), {"/d/gr/ΡΕΠΟΡΤ.txt", "/d/ρεπορτ/notes.txt"}},
  };
  // The type is given in capitals and still matches the stored "pdf".
  cases.push_back({"folder and type", request("report"), {}});
  cases.back().request.folder_path = "/d/x";
  cases.back().request.extension = "PDF";
  cases.back().want = {"/d/x/Report-final.pdf", "/d/x/report-b.pdf", "/d/x/report-c.pdf", "/d/x/report-a.pdf"};
  cases.push_back({"a time range drops the undated row", request("report"), {}});
  // From 25 to 55 drops plans/report (modified 10) and report-c (only an indexed time), while
  // report-a and report-b pass on their created times 40 and 45.
  cases.back().request.date_from = 25;
  cases.back().request.date_to = 55;
  cases.back().want = {"/d/x/Report-final.pdf", "/d/x/report-b.pdf", "/d/x/report-a.pdf", "/d/report/alpha.txt"};
  cases.push_back({"no match: newest of the type, unscored", request("zzz"), {}});
  // The fallback follows load order by the first present time: report-b 45, report-c 42, report-a
  // 40, Report-final 30; scores play no part.
  cases.back().request.extension = "pdf";
  cases.back().want = {"/d/x/report-b.pdf", "/d/x/report-c.pdf", "/d/x/report-a.pdf", "/d/x/Report-final.pdf"};

  for (const auto& c : cases) EXPECT_EQ(search(c.request), c.want) << c.what;
}

// Without keywords every record scores the same: the order is later modified first, then
// the order of offering; whatever the limit, only that many are held.
TEST(BestResults, KeepsTheLimitInOrderOfModifiedThenArrival) {
  std::vector<FileRecord> offered;
  for (int i = 0; i < 300; ++i) {
    FileRecord r;
    r.id = i;
    // Every seventh record (ids 0, 7, 14, ...) has no modified time; the rest spread over 0 to 49,
    // so id 1 gets 37 and id 2 gets 24.
    if (i % 7 != 0) r.modified_at = (i * 37) % 50;
    offered.push_back(r);
  }
  std::vector<std::int64_t> by_modified;  // ids, stably ordered by modified (absent as 0)
  for (int m = 49; m >= 0; --m)
    for (const auto& r : offered)
      if (r.modified_at.value_or(0) == m) by_modified.push_back(r.id);

  const SearchFilters filters;
  // Limits below, at and above the 300 offered; take() answers at most what was offered, so 500
  // expects all 300.
  for (const std::size_t limit : {1u, 7u, 50u, 299u, 300u, 500u}) {
    BestResults best(limit, filters);
    for (const auto& r : offered) best.offer(r);
    // offered() counts every record passed in, not only the ones kept.
    EXPECT_EQ(best.offered(), 300u);
    std::vector<std::int64_t> got;
    for (const auto& r : best.take()) got.push_back(r.id);
    const std::vector<std::int64_t> want(by_modified.begin(),
                                         by_modified.begin() + static_cast<long>(std::min<std::size_t>(limit, 300)));
    EXPECT_EQ(got, want) << limit;
  }
}

// Order is by the first present of created, modified and indexed time: b (created 30), c (indexed
// 20), a (modified 10), d (5); a limit of 0 is raised to 1 and 2^62 is cut down, answering all
// four.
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

TEST_F(SearchTest, RecentFilesAnswersAtMost500) {
  ASSERT_TRUE(db().execute_batch("BEGIN"));
  // Modified times 1000 to 1501 make f501 the newest; keeping 500 of 502 leaves out f0 and f1, so
  // the last is f2.
  for (int i = 0; i < 502; ++i) add("/p/f" + std::to_string(i), 1000 + i);
  ASSERT_TRUE(db().execute_batch("COMMIT"));
  for (const std::int64_t limit : {std::int64_t{500}, std::int64_t{501}, std::int64_t{1} << 62}) {
    auto result = recent_files(state(), limit);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 500u) << limit;
    EXPECT_EQ(result->front().path, "/p/f501") << limit;  // newest first
    EXPECT_EQ(result->back().path, "/p/f2") << limit;
  }
}

}  // namespace
}  // namespace veltrin
