/*
 * Tests the cleanup rules: the name keys that group similar files, the title casing and action
 * names, the choice and order of the similar, stale and large suggestions, and the
 * cleanup_suggestions command. The rule tests build FileRecord lists with file(), newest first,
 * and pass them to suggest_cleanups with a limit and the fixed clock kNow. described and
 * expect_same then reduce each suggestion to its id, title, paths, name and folder and compare
 * them in order. The fixture tests fill the files table inside one transaction, invoke the command
 * through the app and parse its JSON answer. The last test checks that the command's answer over
 * the index equals suggest_cleanups run over load_all_files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cleanup/action_kind.h"
#include "cleanup/suggestion_rules.h"
#include "file_index/file_store.h"
#include "records/json_write.h"
#include "test_support.h"

namespace veltrin {
namespace {

using Opt = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;
// A fixed "now", passed to suggest_cleanups in place of the real clock, so the 180-day stale
// cut-off falls at the same instant on every run.
constexpr std::int64_t kNow = 2'000'000'000;
constexpr std::int64_t kDay = 86'400;
// The smallest size the tests treat as large (100 × 1024 × 1024 bytes): a file of exactly kBig is
// large, and one of kBig - 1 is not.
constexpr std::int64_t kBig = 104'857'600;

// A file as the index lists it; the name is the path's last component.
FileRecord file(const std::string& path, Opt modified = kNow - kDay, Opt created = std::nullopt,
                std::int64_t size = 10) {
  FileRecord f;
  // The id is only the path's length, so the tests compare paths or whole records, never ids.
  f.id = static_cast<std::int64_t>(path.size());
  f.path = path;
  // If the path has no slash, rfind gives npos and npos + 1 wraps to 0, so the name is the whole
  // path; "/w/a.txt" gives "a.txt".
  f.name = path.substr(path.rfind('/') + 1);
  f.size_bytes = size;
  f.created_at = created;
  f.modified_at = modified;
  f.indexed_at = 7;
  f.source_root = "/w";
  return f;
}

// From these cases, name_tokens drops the last extension, lower-cases, splits on anything not a
// letter or digit, and drops digit-only tokens and the noise words copy, final, new, old, rev,
// version, revision and latest. It keeps at most five words, so "2023 final" gives an empty key
// and "report part2" keeps part2.
TEST(CleanupRules, NameKeys) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"Site Plan (copy).pdf", "site plan"},
      {"site-plan-final.dwg", "site plan"},
      {"Budget_rev2.xlsx", "budget rev2"},
      {"IMG_2041.jpg", "img"},
      {"report final.docx", "report"},
      {"report part2.docx", "report part2"},
      {"Report (copy).pdf", "report"},
      {"scan 001.pdf", "scan"},
      {"2023 final.docx", ""},
      {"v2 NEW old Rev copy FINAL latest Version revision 2024a.txt", "v2 2024a"},
      {"alpha beta gamma delta epsilon zeta.txt", "alpha beta gamma delta epsilon"},
      {"one.two.three.txt", "one two three"},
      {".profile", "profile"},
      {"..", ""},
      {"", ""},
      {"noext", "noext"},
      {"ÉTÉ Photos.JPG", "été photos"},
      {"ΟΔΟΣ-ΣΧΕΔΙΟ.pdf", "οδος σχεδιο"},  // final sigma by the full mapping
      {"İstanbul.txt", "i stanbul"},  // the lower-case form holds a combining dot, which separates
      {"日本語_２０２４.txt", "日本語 ２０２４"},  // full-width digits are not ASCII digits
      {"a\xC2\xA0" "b.txt", "a b"},             // a no-break space separates
  };
  // Streaming the name labels a failing case.
  for (const auto& c : cases) EXPECT_EQ(name_tokens(c.name), c.key) << c.name;
}

// title_words raises only each word's first character, by the full upper-case mapping, so one
// character may become two ("ß" gives "SS").
TEST(CleanupRules, TitleWordsUseTheFullUpperCaseMapping) {
  EXPECT_EQ(title_words("site plan"), "Site Plan");
  EXPECT_EQ(title_words("ßeta notes"), "SSeta Notes");
  EXPECT_EQ(title_words("ǆungla"), "Ǆungla");  // upper case, not title case
  EXPECT_EQ(title_words("report rev2"), "Report Rev2");
  EXPECT_EQ(capitalize_word("été"), "Été");
}

// normalize_action trims whitespace and ignores case. Only an exact stash, archive or delete gives
// "stash", and only rename gives "rename"; everything else, empty text included, gives "move".
TEST(CleanupRules, ActionNormalisation) {
  const struct {
    const char* action;
    const char* want;
  } cases[] = {{"stash", "stash"},   {" Archive ", "stash"}, {"ARCHIVE", "stash"}, {"Delete", "stash"},
               {"\tdelete\n", "stash"}, {"rename", "rename"}, {" ReNaMe", "rename"}, {"move", "move"},
               {"copy", "move"},    {"", "move"},           {"delete it", "move"}, {"renamed", "move"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_action(c.action), c.want) << c.action;
}

// Holds the parts of a suggestion that the Examples table checks; kind, action, reason and warning
// are checked in FixedTextsOfEachKind.
struct Expected {
  std::string id;
  std::string title;
  std::vector<std::string> paths;
  OptText suggested_name;
  OptText suggested_folder;
};

// Reduces each suggestion's files to their paths in the order the suggestion keeps them, so the
// comparison also checks that order.
std::vector<Expected> described(const std::vector<CleanupSuggestion>& suggestions) {
  std::vector<Expected> out;
  for (const auto& s : suggestions) {
    Expected e{s.id, s.title, {}, s.suggested_name, s.suggested_folder};
    for (const auto& f : s.files) e.paths.push_back(f.path);
    out.push_back(e);
  }
  return out;
}

void expect_same(const std::vector<Expected>& got, const std::vector<Expected>& want, const std::string& what) {
  // The size is asserted first so the loop below never indexes past the shorter vector.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << what << " #" << i;
    EXPECT_EQ(got[i].title, want[i].title) << what << " #" << i;
    EXPECT_EQ(got[i].paths, want[i].paths) << what << " #" << i;
    EXPECT_EQ(got[i].suggested_name, want[i].suggested_name) << what << " #" << i;
    EXPECT_EQ(got[i].suggested_folder, want[i].suggested_folder) << what << " #" << i;
  }
}

const std::string kStaleTitle = "Review older files";
const std::string kLargeTitle = "Review large files";

// Across the table, similar groups come first, then the stale and then the large suggestion, and
// limit caps their number.
TEST(CleanupRules, Examples) {
  struct Case {
    std::string what;
    std::vector<FileRecord> files;  // newest first, as the index lists them
    std::int64_t limit;
    std::vector<Expected> want;
  };
  std::vector<FileRecord> nine;
  // notes i is modified (9 - i) × 100 seconds before kNow, so notes 0 is the oldest.
  for (int i = 0; i < 9; ++i) nine.push_back(file("/w/notes " + std::to_string(i) + ".txt", kNow - (9 - i) * 100));
  nine[8].modified_at.reset();  // no modified_at: after every file that has one
  nine[8].created_at = kNow;
  nine[7].modified_at = kNow;   // the newest
  std::vector<FileRecord> eight_groups;
  // Eight keys with two files each, plus one old, large file that alone would give a stale and a
  // large suggestion.
  for (const char* w : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"})
    for (int i = 0; i < 2; ++i) eight_groups.push_back(file(std::string("/w/") + w + " " + std::to_string(i) + ".txt"));
  eight_groups.push_back(file("/w/old.iso", kNow - 400 * kDay, std::nullopt, kBig));

  // A group needs two or more files whose key is at least 4 bytes, so "img" (3 bytes) groups
  // nothing while "éé" (4 bytes in UTF-8) does. Groups are ordered by file count, then by key. A
  // group keeps its six newest files, with no modified_at counting as oldest, and suggests the
  // newest one's name. It names a folder only when every kept file shares one. A file is stale
  // when modified_at, or else created_at, is strictly more than 180 days before now; stale files
  // run oldest modified_at first. The large suggestion names a folder only when all its files
  // share one.
  const std::vector<Case> cases{
      {"empty index", {}, 8, {}},
      {"no rule applies", {file("/w/a.txt"), file("/w/b.txt")}, 8, {}},
      {"different keys", {file("/w/report final.docx"), file("/w/report part2.docx")}, 8, {}},
      {"one group by key",
       {file("/w/report final.docx", kNow - 10), file("/x/Report (copy).pdf", kNow - 5)},
       8,
       {{"revision-report",
         "Review related files for \"Report\"",
         {"/x/Report (copy).pdf", "/w/report final.docx"},
         "Report (copy).pdf",
         std::nullopt}}},
      {"nine files keep the six newest",
       nine,
       8,
       {{"revision-notes",
         "Review related files for \"Notes\"",
         {"/w/notes 7.txt", "/w/notes 6.txt", "/w/notes 5.txt", "/w/notes 4.txt", "/w/notes 3.txt", "/w/notes 2.txt"},
         "notes 7.txt",
         "/w"}}},
      {"digits and noise words",
       {file("/w/scan 001.pdf"), file("/w/scan 002.pdf"), file("/w/2023 final.docx"), file("/w/2024 copy.docx")},
       8,
       {{"revision-scan", "Review related files for \"Scan\"", {"/w/scan 001.pdf", "/w/scan 002.pdf"}, "scan 001.pdf",
         "/w"}}},
      {"five words at most",
       {file("/w/alpha beta gamma delta epsilon zeta.txt"), file("/w/alpha beta gamma delta epsilon eta.txt")},
       8,
       {{"revision-alpha beta gamma delta epsilon",
         "Review related files for \"Alpha Beta Gamma Delta Epsilon\"",
         {"/w/alpha beta gamma delta epsilon zeta.txt", "/w/alpha beta gamma delta epsilon eta.txt"},
         "alpha beta gamma delta epsilon zeta.txt",
         "/w"}}},
      {"a key of 3 bytes groups nothing", {file("/w/IMG_2041.jpg"), file("/w/IMG_2042.jpg")}, 8, {}},
      {"a 4-byte key of two characters groups",
       {file("/w/éé.txt"), file("/w/ÉÉ (2).txt")},
       8,
       {{"revision-éé", "Review related files for \"Éé\"", {"/w/éé.txt", "/w/ÉÉ (2).txt"}, "éé.txt", "/w"}}},
      {"ß takes the full upper-case mapping",
       {file("/w/ßeta notes.txt"), file("/w/ßeta-notes (copy).md")},
       8,
       {{"revision-ßeta notes", "Review related files for \"SSeta Notes\"",
         {"/w/ßeta notes.txt", "/w/ßeta-notes (copy).md"}, "ßeta notes.txt", "/w"}}},
      {"most files first, ties in key order",
       {file("/w/zulu 1.txt"), file("/w/zulu 2.txt"), file("/w/mike 1.txt"), file("/w/mike 2.txt"),
        file("/w/kilo 1.txt"), file("/w/kilo 2.txt"), file("/w/kilo 3.txt")},
       8,
       {{"revision-kilo", "Review related files for \"Kilo\"", {"/w/kilo 1.txt", "/w/kilo 2.txt", "/w/kilo 3.txt"},
         "kilo 1.txt", "/w"},
        {"revision-mike", "Review related files for \"Mike\"", {"/w/mike 1.txt", "/w/mike 2.txt"}, "mike 1.txt", "/w"},
        {"revision-zulu", "Review related files for \"Zulu\"", {"/w/zulu 1.txt", "/w/zulu 2.txt"}, "zulu 1.txt",
         "/w"}}},
      {"eight similar groups leave no room at the default limit", eight_groups, 8,
       [] {
         // Builds the eight expected groups in key order; their files tie on the default modified
         // time, so each keeps its index order.
         std::vector<Expected> want;
         for (std::string w : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"}) {
           std::string title = w;
           // The shift from 'a' to 'A' holds only for ASCII lower-case letters, which every word
           // here is.
           title[0] = static_cast<char>(title[0] - 'a' + 'A');
           want.push_back({"revision-" + w, "Review related files for \"" + title + "\"",
                           {"/w/" + w + " 0.txt", "/w/" + w + " 1.txt"}, w + " 0.txt", "/w"});
         }
         return want;
       }()},
      {"limit 1 without similar names gives the stale suggestion",
       {file("/w/a.txt", kNow - 200 * kDay), file("/w/b.iso", kNow, std::nullopt, kBig)},
       1,
       {{"stale-files", kStaleTitle, {"/w/a.txt"}, std::nullopt, "/w"}}},
      {"stale edges",
       {file("/w/recent.txt", kNow - 179 * kDay), file("/w/d/older.txt", kNow - 200 * kDay),
        file("/w/c/created.txt", std::nullopt, kNow - 365 * kDay), file("/w/e/edge.txt", kNow - 180 * kDay),
        file("/w/f/before.txt", kNow - 180 * kDay - 1)},
       8,
       {{"stale-files", kStaleTitle, {"/w/c/created.txt", "/w/d/older.txt", "/w/f/before.txt"}, std::nullopt,
         "/w/c"}}},
      {"the stale date is modified_at before created_at; the order is modified_at alone",
       {file("/w/a/touched.txt", kNow - 10 * kDay, kNow - 400 * kDay),
        file("/w/c/modified.txt", kNow - 365 * kDay),
        file("/w/b/created.txt", std::nullopt, kNow - 200 * kDay)},
       8,
       {{"stale-files", kStaleTitle, {"/w/b/created.txt", "/w/c/modified.txt"}, std::nullopt, "/w/b"}}},
      {"equal times keep the index order",
       {file("/w/z/plan notes.txt", kNow - 300 * kDay), file("/w/a/plan-notes.md", kNow - 300 * kDay)},
       8,
       {{"revision-plan notes", "Review related files for \"Plan Notes\"",
         {"/w/z/plan notes.txt", "/w/a/plan-notes.md"}, "plan notes.txt", std::nullopt},
        {"stale-files", kStaleTitle, {"/w/z/plan notes.txt", "/w/a/plan-notes.md"}, std::nullopt, "/w/z"}}},
      {"large edges and two folders",
       {file("/w/a/exact.iso", kNow, std::nullopt, kBig), file("/w/b/under.iso", kNow, std::nullopt, kBig - 1),
        file("/w/b/huge.iso", kNow, std::nullopt, kBig * 3)},
       8,
       {{"large-files", kLargeTitle, {"/w/b/huge.iso", "/w/a/exact.iso"}, std::nullopt, std::nullopt}}},
      {"large files in one folder name it",
       {file("/w/a/one.iso", kNow, std::nullopt, kBig), file("/w/a/two.iso", kNow, std::nullopt, kBig)},
       8,
       {{"large-files", kLargeTitle, {"/w/a/one.iso", "/w/a/two.iso"}, std::nullopt, "/w/a"}}},
      {"a file in three suggestions",
       {file("/w/movie cut.mkv", kNow - 10), file("/w/old/Movie Cut (copy).mkv", kNow - 365 * kDay, std::nullopt, kBig)},
       8,
       {{"revision-movie cut",
         "Review related files for \"Movie Cut\"",
         {"/w/movie cut.mkv", "/w/old/Movie Cut (copy).mkv"},
         "movie cut.mkv",
         std::nullopt},
        {"stale-files", kStaleTitle, {"/w/old/Movie Cut (copy).mkv"}, std::nullopt, "/w/old"},
        {"large-files", kLargeTitle, {"/w/old/Movie Cut (copy).mkv"}, std::nullopt, "/w/old"}}},
      {"a file in the root folder",
       {file("/big.iso", kNow, std::nullopt, kBig)},
       8,
       {{"large-files", kLargeTitle, {"/big.iso"}, std::nullopt, "/"}}},
  };
  // Every case runs at kNow, so the edge cases at exactly 180 days and one second more stay fixed.
  for (const auto& c : cases) expect_same(described(suggest_cleanups(c.files, c.limit, kNow)), c.want, c.what);
}

// Twelve files modified 200 to 211 days ago, of sizes kBig to kBig + 11, so each is both stale and
// large.
TEST(CleanupRules, StaleAndLargeKeepTheirMostAndOrder) {
  std::vector<FileRecord> files;
  // Names such as "f3.bin" give a key shorter than 4 bytes, so no similar group forms.
  for (int i = 0; i < 12; ++i)
    files.push_back(file("/w/f" + std::to_string(i) + ".bin", kNow - (200 + i) * kDay, std::nullopt, kBig + i));
  const auto all = suggest_cleanups(files, 8, kNow);
  ASSERT_EQ(all.size(), 2u);  // the names share no key
  const auto& stale = all[0];
  ASSERT_EQ(stale.id, "stale-files");
  // The stale suggestion keeps eight files: those of 211 down to 204 days, f11 to f4.
  ASSERT_EQ(stale.files.size(), 8u);
  EXPECT_EQ(stale.files.front().path, "/w/f11.bin");  // oldest first
  EXPECT_EQ(stale.files.back().path, "/w/f4.bin");
  const auto& large = all[1];
  ASSERT_EQ(large.id, "large-files");
  // The large suggestion keeps six files, largest first: f11 down to f6.
  ASSERT_EQ(large.files.size(), 6u);
  EXPECT_EQ(large.files.front().path, "/w/f11.bin");  // largest first
  EXPECT_EQ(large.files.back().path, "/w/f6.bin");
}

TEST(CleanupRules, FixedTextsOfEachKind) {
  // Both files share the key "plan" and are a year old, and only the first is large, so one
  // suggestion of each kind forms.
  const std::vector<FileRecord> files{file("/w/plan 1.txt", kNow - 365 * kDay, 5, kBig),
                                      file("/w/plan 2.txt", kNow - 365 * kDay)};
  const auto all = suggest_cleanups(files, 8, kNow);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, "Similar files");
  EXPECT_EQ(all[0].action, "move");
  EXPECT_EQ(all[0].reason, "These names look like revisions, copies, or alternate versions of the same file.");
  EXPECT_EQ(all[0].warning, std::nullopt);
  EXPECT_EQ(all[1].kind, "Stale files");
  // Only the stale suggestion carries the stash action and a warning text.
  EXPECT_EQ(all[1].action, "stash");
  EXPECT_EQ(all[1].reason,
            "These files have not been modified in about 6 months or more. They may be candidates for archive review.");
  EXPECT_EQ(all[1].warning, "Veltrin will move these files to a recoverable stash folder, not permanently delete them.");
  EXPECT_EQ(all[2].kind, "Large files");
  EXPECT_EQ(all[2].action, "move");
  EXPECT_EQ(all[2].reason,
            "Large files can be useful to archive or move intentionally once you confirm they are no longer active.");
  EXPECT_EQ(all[2].warning, std::nullopt);
  EXPECT_EQ(all[2].files.front(), files.front());  // a full copy of the record
}

// The rules keep only their first files as the list goes by; what they keep must be what a
// stable sort of the whole list would put first, with every record whole, whatever the list
// order, the ties, and the records that come and go.
TEST(CleanupRules, KeptFilesAreTheFirstOfAStableSortOfTheWholeList) {
  std::vector<FileRecord> files;
  // A linear congruential step with a fixed seed, so the 300 records are the same on every run;
  // next(n) takes the higher bits modulo n.
  unsigned seed = 7;
  const auto next = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int i = 0; i < 300; ++i) {
    // One file in five has no modified_at; the rest are 0, 100, 200 or 300 days old. Half have an
    // old created_at, and about two in three are large.
    const Opt modified = next(5) == 0 ? Opt() : Opt(kNow - static_cast<std::int64_t>(next(4)) * 100 * kDay);
    const Opt created = next(2) == 0 ? Opt() : Opt(kNow - 400 * kDay);
    const std::int64_t size = next(3) == 0 ? 10 : kBig + static_cast<std::int64_t>(next(3));
    // paths of many lengths, so a kept record that takes another's place must take all of it
    const std::string folder = "/w/" + std::string(next(40), 'd');
    // Every name gives the key "plan notes", so all 300 files form one group capped at six.
    files.push_back(file(folder + "/Plan Notes " + std::to_string(i) + ".txt", modified, created, size));
  }
  // The reference: a stable sort of a copy, cut to the first keep records, so ties keep list
  // order.
  const auto first = [](std::vector<FileRecord> list, std::size_t keep, auto before) {
    std::stable_sort(list.begin(), list.end(), before);
    list.resize(std::min(keep, list.size()));
    return list;
  };
  // A missing modified_at counts as 0, last when sorting newest first and first when sorting
  // oldest first, as the rules order them.
  const auto modified = [](const FileRecord& f) { return f.modified_at.value_or(0); };

  std::vector<FileRecord> stale;
  std::copy_if(files.begin(), files.end(), std::back_inserter(stale), [](const FileRecord& f) {
    // The stale test: modified_at, else created_at, else 0, strictly before the 180-day cut-off.
    return f.modified_at.value_or(f.created_at.value_or(0)) < kNow - 180 * kDay;
  });
  std::vector<FileRecord> large;
  std::copy_if(files.begin(), files.end(), std::back_inserter(large),
               [](const FileRecord& f) { return f.size_bytes >= kBig; });
  // These guards make sure the lists are longer than the caps of 8 and 6, so the cut is exercised.
  ASSERT_GT(stale.size(), 8u);
  ASSERT_GT(large.size(), 6u);

  const auto got = suggest_cleanups(files, 8, kNow);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].files, first(files, 6, [&](auto& a, auto& b) { return modified(a) > modified(b); }));
  EXPECT_EQ(got[1].files, first(stale, 8, [&](auto& a, auto& b) { return modified(a) < modified(b); }));
  EXPECT_EQ(got[2].files, first(large, 6, [](auto& a, auto& b) { return a.size_bytes > b.size_bytes; }));
}

class CleanupSuggestionsCommand : public test_support::AppFixture {
 protected:
  // Inserts two rows per group in one transaction. Group g is named from g % 26 and g / 26, so
  // group 0 gives "groupaa 0.txt" and "groupaa 1.txt" with key "groupaa". Every row is large, and
  // its modified_at of 1 makes it stale.
  void add_rows(int groups) {
    ASSERT_TRUE(db().execute_batch("BEGIN"));
    for (int g = 0; g < groups; ++g)
      for (int i = 0; i < 2; ++i) {
        auto stmt = db().prepare(
            "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root, "
            "search_tokens) VALUES (?1, ?2, 'txt', ?3, NULL, ?4, 1, '/w', '')");
        const std::string name = "group" + std::string(1, static_cast<char>('a' + g % 26)) +
                                 std::string(1, static_cast<char>('a' + g / 26)) + " " + std::to_string(i) + ".txt";
        // The std::int64_t wrappers pick the integer bind overload.
        ASSERT_TRUE(stmt->bind(1, "/w/" + name).bind(2, name).bind(3, std::int64_t{kBig}).bind(4, std::int64_t{1}).run());
      }
    ASSERT_TRUE(db().execute_batch("COMMIT"));
  }
  // Returns how many suggestions the command's JSON array holds; a failed call is reported and its
  // text parsed anyway.
  std::size_t count(const std::string& args) {
    const auto answer = test_support::invoke(app, "cleanup_suggestions", args);
    EXPECT_TRUE(answer.ok) << answer.json;
    return nlohmann::json::parse(answer.json).size();
  }
};

TEST_F(CleanupSuggestionsCommand, LimitsAreClamped) {
  // An empty index gives no suggestions even at the default limit.
  EXPECT_EQ(count("{}"), 0u);
  // 42 suggestions are available: 40 groups, one stale and one large.
  add_rows(40);  // 40 similar groups, and every file stale and large
  const struct {
    const char* args;
    std::size_t want;
  } cases[] = {{"{}", 8}, {R"({"limit":null})", 8}, {R"({"limit":0})", 1}, {R"({"limit":-5})", 1},
               {R"({"limit":3})", 3}, {R"({"limit":100})", 30}};
  for (const auto& c : cases) EXPECT_EQ(count(c.args), c.want) << c.args;
  // A non-integer limit is refused with an error naming the argument and the command.
  const auto answer = test_support::invoke(app, "cleanup_suggestions", R"({"limit":1.5})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("invalid args `limit` for command `cleanup_suggestions`"), std::string::npos);
}

TEST_F(CleanupSuggestionsCommand, AnswersTheRecordsAndReportsABrokenIndex) {
  add_rows(1);
  const auto answer = test_support::invoke(app, "cleanup_suggestions");
  ASSERT_TRUE(answer.ok);
  const auto list = nlohmann::json::parse(answer.json);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "revision-groupaa");
  EXPECT_EQ(list[1]["id"], "stale-files");
  EXPECT_EQ(list[2]["id"], "large-files");
  // Each file is written as a nine-key object, so adding or removing a record field changes this
  // count.
  EXPECT_EQ(list[0]["files"][0].size(), 9u);

  // Text in the size column makes reading the index fail; the answer is then a single error string
  // with no partial suggestions.
  ASSERT_TRUE(db().execute_batch("UPDATE files SET size_bytes = 'big'"));
  const auto broken = test_support::invoke(app, "cleanup_suggestions");
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(nlohmann::json::parse(broken.json).is_string());
  EXPECT_EQ(broken.json.find("revision"), std::string::npos);
}

// The command reads the index one row at a time; its answer is that of the rules over the
// whole list, over names in many scripts and both sides of every threshold.
TEST_F(CleanupSuggestionsCommand, AnswersAsTheRulesOverTheWholeIndex) {
  // Names mix scripts and two of eight words, giving up to 64 keys; "2024" is digit-only and drops
  // out of keys.
  const char* const words[] = {"Résumé", "Отчёт", "報告書", "ΟΔΟΣ", "Café", "plan", "İstanbul", "2024"};
  ASSERT_TRUE(db().execute_batch("BEGIN"));
  for (int i = 0; i < 400; ++i) {
    auto stmt = db().prepare(
        "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root, "
        "search_tokens) VALUES (?1, ?2, 'txt', ?3, ?4, ?5, 1, '/w', '')");
    const std::string name = std::string(words[i % 8]) + " " + words[(i / 8) % 8] + " " + std::to_string(i) + ".txt";
    const std::int64_t age = (i * 37 % 11) * 60 * kDay;  // never near the stale cut-off
    // Folders of 0 to 12 'f's give paths of many lengths.
    stmt->bind(1, "/w/" + std::string(static_cast<std::size_t>(i % 13), 'f') + "/" + name)
        .bind(2, name)
        .bind(3, std::int64_t{i % 3 == 0 ? kBig + i % 5 : i})
        .bind(4, std::optional<std::int64_t>(unix_now() - 500 * kDay));
    if (i % 7 == 0)
      stmt->bind_null(5);
    else
      stmt->bind(5, unix_now() - age);
    ASSERT_TRUE(stmt->run());
  }
  ASSERT_TRUE(db().execute_batch("COMMIT"));

  const auto answer = test_support::invoke(app, "cleanup_suggestions", R"({"limit":30})");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto all = load_all_files(db());
  ASSERT_TRUE(all);
  // The expected answer runs the rules over all rows at once, at the same limit of 30.
  const auto want = suggest_cleanups(*all, 30, unix_now());
  EXPECT_GT(want.size(), 10u);
  // Both sides are parsed, so only the JSON values are compared, not their text layout.
  EXPECT_EQ(nlohmann::json::parse(answer.json),
            nlohmann::json::parse(list_to_json_text(want, cleanup_suggestion_to_json)));
}

}  // namespace
}  // namespace veltrin
