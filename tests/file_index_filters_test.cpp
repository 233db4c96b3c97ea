/*
 * Table-driven tests for how a search request becomes filters. Keywords and a description become
 * tokens. Extensions are normalized, inferred and matched. A rough time word is inferred and
 * turned into a date range against a fixed `now` under a pinned TZ. Folder paths are normalized,
 * and the text-only path helpers treat only '/' as a separator. `derive_search_filters` combines
 * these pieces, so its test checks that inferred values are used only when nothing explicit was
 * given.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "file_index/index_views.h"
#include "base/path_text.h"
#include "file_index/folder_rules.h"
#include "file_index/search_filters.h"

namespace veltrin {
namespace {

using Texts = std::vector<std::string>;
using OptText = std::optional<std::string>;

// Sets TZ for one test and restores it afterwards.
class ZoneGuard {
 public:
  // The old value is saved before `setenv` overwrites it. `tzset` follows each change so
  // local-time conversions see the new zone at once.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    // Restores the saved value, or unsets TZ when there was none, so later tests see the process's
    // zone as before.
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was unset at construction.
  std::optional<std::string> old_;
};

TEST(SearchTokens, Table) {
  struct Case {
    OptText keywords, description;
    Texts tokens;
  };
  // The expected lists show that common words such as "the", "from", "last", "week", "saved",
  // "files" and "today" yield no token. Duplicates are kept, and a hyphen stays inside its word.
  const std::vector<Case> cases{
      {"Site-Plan, REV2", std::nullopt, {"site-plan", "rev2"}},
      {std::nullopt, "invoices from last week", {"invoices"}},
      {"plan plan", std::nullopt, {"plan", "plan"}},
      {"!!! ... ,,", std::nullopt, {}},
      {"the file from a", "files saved today", {}},
      {"  ÉTÉ\u00a0\u3000Rapport  ", std::nullopt, {"été", "rapport"}},  // Unicode blanks split, case folds
      {"ΟΔΟΣ", "(draft)", {"οδος", "draft"}},                            // final sigma; keywords come first
      {"«42»", std::nullopt, {"42"}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collect_search_tokens(c.keywords, c.description), c.tokens) << c.keywords.value_or("-");
}

TEST(Extensions, NormalizeTable) {
  struct Case {
    std::optional<Texts> list;
    OptText single;
    Texts want;
  };
  // The expected results merge the list and the single value in that order. Each is lowercased and
  // trimmed of blanks and leading dots, and entries left empty are dropped. A repeat is dropped,
  // so ".PDF" and "pdf" give one "pdf".
  const std::vector<Case> cases{
      {Texts{".PDF", "pdf", " Docx "}, "..dwg", {"pdf", "docx", "dwg"}},
      {Texts{" .pdf "}, std::nullopt, {"pdf"}},
      {Texts{"", "...", "  "}, ".", {}},
      {std::nullopt, "XLSX", {"xlsx"}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_extensions(c.list, c.single), c.want);
}

TEST(Extensions, InferTable) {
  // Matching ignores case ("SPREADSHEET"). Each matched word appends its group and skips
  // extensions already present, so "pdf report" expects pdf once, then docx and doc.
  const std::vector<std::pair<OptText, Texts>> cases{
      {"Excel report", {"xlsx", "xls", "csv", "docx", "doc", "pdf"}},
      {"pdf report", {"pdf", "docx", "doc"}},
      {"a decade of plans", {"dwg", "dxf"}},
      {"photos from yesterday", {"jpg", "jpeg", "png"}},
      {"SPREADSHEET", {"xlsx", "xls", "csv"}},
      {"notes", {}},
      {std::nullopt, {}},
  };
  for (const auto& [description, want] : cases) EXPECT_EQ(infer_extensions(description), want) << *description;
}

TEST(Extensions, MatchTable) {
  struct Case {
    std::string ext;
    Texts list;
    bool want;
  };
  // An empty list accepts every extension. Otherwise the whole extension must equal an entry, so
  // "pd" and "pdfx" fail. Only ASCII letters fold, so "é" and "É" differ.
  const std::vector<Case> cases{
      {"PDF", {"pdf"}, true},   {"pdf", {}, true},          {"pd", {"pdf"}, false},
      {"", {"pdf"}, false},     {"docx", {"pdf", "DOCX"}, true}, {"é", {"É"}, false},  // only ASCII folds
      {"é", {"é"}, true},       {"pdfx", {"pdf"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_matches(c.ext, c.list), c.want) << c.ext;
}

TEST(RoughTime, InferTable) {
  // "this week" and "this month" are expected to map to their "last" forms. "weekly" maps to
  // nothing, since no case treats it as a time word.
  const std::vector<std::pair<OptText, OptText>> cases{
      {"photos from yesterday", "yesterday"},
      {"today and yesterday", "yesterday"},  // yesterday is tested first
      {"TODAY", "today"},
      {"what I did this week", "last week"},
      {"what I did this month", "last month"},
      {"last month's invoices", "last month"},
      {"weekly notes", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [description, want] : cases) EXPECT_EQ(infer_rough_time(description), want);
}

TEST(RoughTime, RangeTable) {
  ZoneGuard zone("UTC0");
  const std::int64_t now = 1700000000;         // 2023-11-14 22:13:20 UTC
  const std::int64_t midnight = 1699920000;    // 2023-11-14 00:00:00 UTC
  struct Case {
    OptText word;
    std::optional<std::int64_t> from, to;
    DateRange want;
  };
  // "today" spans midnight to midnight + 86399. "yesterday" is the 86400 seconds before midnight.
  // "last week" starts at now − 7×86400 = now − 604800 and "last month" at now − 30×86400 = now −
  // 2592000, both with an open end. Given bounds replace the word's one by one, and a missing
  // bound stays open.
  const std::vector<Case> cases{
      {"today", {}, {}, {midnight, midnight + 86399}},
      {"  Today ", {}, {}, {midnight, midnight + 86399}},
      {"yesterday", {}, {}, {midnight - 86400, midnight - 1}},
      {"last week", {}, {}, {now - 604800, std::nullopt}},
      {"LAST MONTH", {}, {}, {now - 2592000, std::nullopt}},
      {"this week", {}, {}, {}},
      {"", {}, {}, {}},
      {std::nullopt, {}, {}, {}},
      {"today", 5, {}, {5, std::nullopt}},  // explicit dates win over the word
      {std::nullopt, {}, 9, {std::nullopt, 9}},
      {"today", 10, 5, {10, 5}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rough_time_range(c.word, c.from, c.to, now), c.want) << c.word.value_or("-");
  // A reversed range is kept as given and contains nothing, not even 7, which lies between its
  // bounds.
  EXPECT_FALSE((DateRange{10, 5}.contains(7)));
}

TEST(RoughTime, LocalDayUsesSecondsAcrossDaylightSaving) {
  ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");  // Berlin rules, no tz database needed
  // 2024-03-31 12:00 local (CEST, UTC+2): the day clocks went forward at 02:00.
  const std::int64_t noon = 1711879200;
  // `local_date_of` reads the date in the zone just set, so noon on the short day still falls on
  // the 31st.
  const LocalDate date = local_date_of(noon);
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 31);
  const std::int64_t midnight = 1711839600;  // 2024-03-31 00:00 CET (UTC+1)
  // The second argument counts days back. The 30th is a whole 24-hour CET day, so its start is
  // exactly midnight − 86400.
  EXPECT_EQ(local_day_start(date, 0), midnight);
  EXPECT_EQ(local_day_end(date, 0), midnight + 86399);  // 86400 s, not the 23-hour day
  EXPECT_EQ(local_day_start(date, 1), midnight - 86400);
  // From noon on the short day, "yesterday" is the full previous day, computed from the same local
  // midnight.
  EXPECT_EQ(rough_time_range("yesterday", {}, {}, noon), (DateRange{midnight - 86400, midnight - 1}));
}

TEST(Folder, NormalizeTable) {
  // Blanks are trimmed and trailing slashes dropped. Input that leaves nothing, or only the root,
  // gives `nullopt`.
  const std::vector<std::pair<OptText, OptText>> cases{
      {" /home/u/Projects/ ", "/home/u/Projects"}, {"//", std::nullopt},        {"   ", std::nullopt},
      {"", std::nullopt},                          {"/home/u/Docs//", "/home/u/Docs"}, {"/", std::nullopt},
      {"Mixed/Case\\/", "Mixed/Case\\"},           {"/r/a\\", "/r/a\\"},  // a backslash is part of a name
      {std::nullopt, std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_folder_path(in), want) << in.value_or("-");
}

TEST(Filters, DeriveFromRequest) {
  ZoneGuard zone("UTC0");
  const std::int64_t now = 1700000000;
  SearchRequest request;
  request.description = "photos from yesterday";
  // With `now` = 1700000000 and UTC, "yesterday" resolves to the day before midnight 1699920000.
  // "photos" is the only token left, and it selects the image extensions.
  SearchFilters f = derive_search_filters(request, now);
  EXPECT_EQ(f.tokens, Texts{"photos"});
  EXPECT_EQ(f.extensions, (Texts{"jpg", "jpeg", "png"}));
  EXPECT_EQ(f.range, (DateRange{1699920000 - 86400, 1699920000 - 1}));
  EXPECT_FALSE(f.folder);

  request.rough_time = "";  // present though empty: the inferred word is not used
  EXPECT_FALSE(derive_search_filters(request, now).range.has_bound());

  // Explicit extensions win over those "excel sheet" would infer. The folder is trimmed and its
  // trailing slash removed.
  SearchRequest typed;
  typed.extensions = Texts{"txt"};
  typed.description = "excel sheet";
  typed.folder_path = " /data/ ";
  f = derive_search_filters(typed, now);
  EXPECT_EQ(f.extensions, Texts{"txt"});
  EXPECT_EQ(f.folder, "/data");
}

TEST(PathText, StartsWithTable) {
  struct Case {
    std::string path, prefix;
    bool want;
  };
  // A prefix matches only on a whole component: the path must end there or continue with '/'. A
  // trailing slash on the prefix is allowed, case counts, and "/" is a prefix of every absolute
  // path.
  const std::vector<Case> cases{
      {"/a", "/a", true},                 {"/a/", "/a", true},
      {"/a/b", "/a", true},               {"/ab", "/a", false},
      {"/data/Reports", "/data/", true},  {"/dataX", "/data", false},
      {"/data", "/Data", false},          {"/home/u/docs", "/home/u", true},
      {"/home/user", "/home/u", false},   {"/home/u", "/home/u/docs", false},
      {"/x", "/", true},
      // a backslash is an ordinary character of a name, never a separator
      {"/r/a\\b", "/r/a", false},         {"/r/a\\", "/r/a", false},
      {"/r/a\\/b", "/r/a\\", true},       {"C:\\A\\B", "C:\\A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_starts_with(c.path, c.prefix), c.want) << c.path << " | " << c.prefix;
}

TEST(PathText, FileNameTable) {
  // The last component is returned after a trailing slash or a trailing "/." is removed. ".." is
  // kept as a name, and text with no '/' comes back whole.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/home/u/a.txt", "a.txt"},   {"/home/u/sub/", "sub"},     {"/home/u/sub/.", "sub"},
      {"a/b\\c", "b\\c"},           {"/r/we\\ird", "we\\ird"},   {"/r/a\\", "a\\"},
      {"C:\\Work\\Report.PDF", "C:\\Work\\Report.PDF"},          {"C:", "C:"},
      {"/", "/"},                   {"/home/..", "/home/.."},    {"name", "name"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(file_name_text(path), want) << path;
}

TEST(PathText, ParentTable) {
  // "/" and empty text have no parent. A bare name, including a drive-style path with no '/',
  // gives empty text, and a top-level file gives "/".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/home/u/a.txt", "/home/u"}, {"/a.txt", "/"},           {"a.txt", ""},
      {"/", std::nullopt},          {"", std::nullopt},        {"/home/u/sub/", "/home/u"},
      {"/r/a\\b.txt", "/r"},        {"/r/we\\ird/sub/f.txt", "/r/we\\ird/sub"},
      {"C:\\Projects\\a.dwg", ""},
  };
  for (const auto& [path, want] : cases) {
    const auto got = parent_text_or_empty(path);
    // The result is converted to `std::string` so it can be compared with the expected optional
    // text.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, want) << path;
  }
}

TEST(PathText, ShouldVisitTable) {
  // Folder names are compared without regard to case ("NODE_MODULES", "program files") and must
  // match whole, so "targets" and "git" are still visited.
  const std::vector<std::pair<std::string, bool>> cases{
      {"", true},          {"Documents", true},   {".git", false},          {".cache", false},
      {"Windows", false},  {"NODE_MODULES", false}, {"Program Files (x86)", false}, {"$Recycle.Bin", false},
      {"AppData", false},  {"target", false},     {"targets", true},        {"Library", false},
      {"System Volume Information", false}, {"program files", false}, {"git", true},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(should_visit(name), want) << name;
}

TEST(PathText, ChildFolderBelowTable) {
  struct Case {
    std::string base, folder;
    std::optional<std::string> want;
  };
  // Expected results are the base plus the folder's first component below it. Doubled slashes
  // collapse, and a trailing slash on the base is accepted. The folder equal to the base, above
  // it, or beside it on a name that merely shares the text gives `nullopt`.
  const std::vector<Case> cases{
      {"/data", "/data/Reports/2024", "/data/Reports"},
      {"/data", "/dataArchive/2024", std::nullopt},
      {"/data/", "/data", std::nullopt},
      {"/r", "/r/a/b", "/r/a"},
      {"/r/", "/r//a", "/r/a"},
      {"/", "/home/u", "/home"},
      {"/r", "/r/we\\ird/sub", "/r/we\\ird"},
      {"/r/a", "/r/a\\b", std::nullopt},
      {"/r/a", "/r", std::nullopt},
      {"/r", "/q/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(child_folder_below(c.base, c.folder), c.want) << c.base << " | " << c.folder;
}

}  // namespace
}  // namespace veltrin
