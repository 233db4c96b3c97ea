#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "base/file_lock.h"
#include "base/real_path.h"
#include "base/text.h"
#include "test_support.h"

namespace veltrin {
namespace {

TEST(ToLower, FullUnicodeMapping) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Report.PDF", "report.pdf"},
      {"ΟΔΟΣ", "οδος"},                    // final capital sigma takes the final form
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      {"ΣΑ", "σα"},                          // not final: the ordinary form
      {"İstanbul", "i̇stanbul"},             // full mapping: I with dot above keeps its dot
      {"ÄÖÜ C:\\Work", "äöü c:\\work"},
      {"", ""},
      {std::string("A\xFF" "B"), "a\xEF\xBF\xBD" "b"},  // invalid bytes become U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

// Most text is mapped character by character; it must agree with ICU's mapping of the whole
// text, over every character and over mixed-script names with their contexts.
TEST(ToLower, AgreesWithTheWholeTextMapping) {
  const auto icu_lower = [](const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
  };
  std::vector<std::string> texts = {
      "Résumé Отчёт_2041.PDF", "БЮДЖЕТ 報告書-final.xlsx", "ÜBERSICHT Año Café.docx", "写真 ＡＢＣ１２３.jpg",
      "ΟΔΟΣ ΣΧΕΔΙΟ ΤΕΛΟΣ.txt",  "ΌΣΟΣ.", "İIıi ǅǄǆ", "ẞtraße ΣΑΣ", "Ⅻ Ⓐ 𐐀𐐁 😀 a\u0301", "ß", "Σ", "AΣ",
  };
  // every other character, a thousand to a text
  std::string block;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == U'İ' || c == U'Σ') continue;
    append_utf8(block, c);
    if (c % 1000 == 0 || c == 0x10FFFF) texts.push_back(std::exchange(block, {}));
  }
  for (const std::string& text : texts) EXPECT_EQ(to_lower(text), icu_lower(text)) << text;
}

TEST(FoldCase, FullDefaultFolding) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Report.PDF", "report.pdf"},
      {"ΟΔΟΣ", "οδοσ"},                  // every sigma folds alike, final or not
      {"οδος", "οδοσ"},
      {"Straße", "strasse"},             // full folding: ß gives two letters
      {"STRASSE", "strasse"},
      {"ẞ", "ss"},
      {"İstanbul", "i̇stanbul"},          // dotted capital I: i and the combining dot
      {"ДОКЛАД Отчёт", "доклад отчёт"},
      {"報告書", "報告書"},                // no case: unchanged
      {"ﬁle", "file"},
      {"ᾼ", "αι"},
      {"𐐀", "𐐨"},                        // outside the BMP
      {"", ""},
      {std::string("A\xFF" "B\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},  // invalid bytes become U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.in), c.out) << c.in;
}

// Most characters are folded on their own by the simple folding; the result must be ICU's
// full folding of the whole text, over every character.
TEST(FoldCase, AgreesWithTheWholeTextFolding) {
  const auto icu_fold = [](const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    s.toUTF8String(out);
    return out;
  };
  std::vector<std::string> texts = {"ΌΣΟΣ. ΣΑΣ ς", "ǅǄǆ ŉ ǰ ΐ ΰ և ẖẗẘẙẚ", "Résumé Отчёт_2041.PDF", "ﬀﬃﬓﬗ"};
  // two bytes that fold to three characters of six: the output outgrows its first buffer
  std::string long_run;
  for (int i = 0; i < 40; ++i) long_run += "ΐ";
  texts.push_back(long_run);
  std::string block;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    append_utf8(block, c);
    if (c % 1000 == 0 || c == 0x10FFFF) texts.push_back(std::exchange(block, {}));
  }
  for (const std::string& text : texts) EXPECT_EQ(fold_case(text), icu_fold(text)) << text;
  // invalid sequences are replaced as to_valid_utf8 replaces them
  for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80x", "\xF4\x90\x80\x80", "\xE2\x82", "Ä\x80ß"})
    EXPECT_EQ(fold_case(bad), icu_fold(to_valid_utf8(bad))) << bad;
}

TEST(UpperChar, FullMapping) {
  EXPECT_EQ(upper_char(U'ß'), "SS");
  EXPECT_EQ(upper_char(U'a'), "A");
  EXPECT_EQ(upper_char(U'ﬁ'), "FI");
  EXPECT_EQ(upper_char(U'1'), "1");
}

TEST(CharacterClasses, FollowUnicodeProperties) {
  const struct {
    char32_t c;
    bool white, alpha, numeric;
  } cases[] = {
      {U' ', true, false, false},     {U'\u00A0', true, false, false}, {U'\u3000', true, false, false},
      {U'\u200B', false, false, false},  // zero width space is not White_Space
      {U'a', false, true, false},     {U'é', false, true, false},      {U'中', false, true, false},
      {U'7', false, false, true},     {U'\u0663', false, false, true},  // Arabic-Indic three
      {U'Ⅻ', false, true, true},      // letter number: alphabetic and numeric
      {U'½', false, false, true},     {U'_', false, false, false},     {U'-', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.white) << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_alphabetic(c.c), c.alpha) << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_alphanumeric(c.c), c.alpha || c.numeric) << static_cast<unsigned>(c.c);
  }
}

TEST(TrimWhiteSpace, BothEndsOnly) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_white_space("\u3000x\u00A0"), "x");
  EXPECT_EQ(trim_white_space(" \u2003 "), "");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");
  EXPECT_EQ(trim_white_space(""), "");
  // bytes that are not UTF-8 stay, also where next_char would read them as white space
  EXPECT_EQ(trim_white_space(" \xFF\t"), "\xFF");
  EXPECT_EQ(trim_white_space("\xE2\x80" "Ax "), "\xE2\x80" "Ax");  // as U+2001
  EXPECT_EQ(trim_white_space(" x\xE0\x80\xA0"), "x\xE0\x80\xA0");  // as a space
  EXPECT_EQ(trim_white_space(" \x80"), "\x80");
}

TEST(Utf8, MaximalSubpartsBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\x80z", "a" + r + "z"},
      {"\xE2\x82", r},                     // a cut-off sequence is one subpart
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", r + r + r},         // surrogates are never valid
      {"\xC0\xAF", r + r},                 // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"/home/user/a\xFF", "/home/user/a" + r},  // past the eight-byte ASCII steps
      {"/home/user/documents/ré", "/home/user/documents/ré"},
      {"/home/user/\xC3", "/home/user/" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/a\xFF.txt")), "/tmp/a" + r + ".txt");
}

TEST(Utf8, CutAtACharacterBoundary) {
  const struct {
    std::string_view text;
    std::size_t max;
    std::string_view want;
  } cases[] = {
      {"short", 10, "short"},          {"exactly", 7, "exactly"},      {"abcdef", 3, "abc"},
      {"中文字", 7, "中文"},            {"中文字", 6, "中文"},           {"中文字", 5, "中"},
      {"a\xF0\x9F\x98\x80", 4, "a"}, {"中", 2, ""},                  {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_at_char_boundary(c.text, c.max), c.want) << c.text << " " << c.max;
}

TEST(Utf8, DecodeAndEncodeRoundTrip) {
  const std::u32string chars = {U'a', U'é', U'中', U'😀'};
  std::string text;
  for (char32_t c : chars) append_utf8(text, c);
  std::size_t pos = 0;
  std::u32string back;
  while (pos < text.size()) back += next_char(text, pos);
  EXPECT_EQ(back, chars);
}

TEST(RealPath, FollowsLinksAndNamesWhatIsMissing) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "veltrin-real-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const auto real_dir = real_path_following_links(tmpl);
  ASSERT_TRUE(real_dir);
  const std::string dir = *real_dir;
  fs::create_directories(dir + "/a/b");
  fs::create_directory_symlink(dir + "/a", dir + "/lnk");

  const struct {
    std::string path;
    std::string want;  // empty: the error below
    std::string error;
  } cases[] = {
      {dir + "/lnk/b", dir + "/a/b", ""},
      {dir + "/a/./b/../b//", dir + "/a/b", ""},
      {dir + "/lnk/missing", "", "No such file or directory"},
      {dir + "/a" + std::string(1, '\0') + "x", "", "Invalid argument"},  // refused, not cut short
  };
  for (const auto& c : cases) {
    const auto got = real_path_following_links(c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.error) << c.path;
    } else {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.want) << c.path;
    }
  }

  // A path that need not exist: its existing start resolved, the rest kept as it is.
  EXPECT_EQ(real_path_of_existing_start(dir + "/lnk/b"), dir + "/a/b");
  EXPECT_EQ(real_path_of_existing_start(dir + "/lnk/new/x.txt"), dir + "/a/new/x.txt");
  EXPECT_EQ(real_path_of_existing_start(dir + "/gone/../x"), dir + "/gone/../x");
  fs::remove_all(dir);
}

// Where a folder cannot be locked, the lock file alone keeps copies apart: one that waited on a
// file that was replaced meanwhile takes the file at the name once it gets the old one.
TEST(FileLock, AFileReplacedWhileWaitedForIsTakenAgainByItsName) {
  namespace fs = std::filesystem;
  using std::chrono::milliseconds;
  std::string tmpl = (fs::temp_directory_path() / "veltrin-lock-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string path = tmpl + "/lock";
  auto first = FileLock::acquire(path, milliseconds(0), "busy");
  ASSERT_TRUE(first && first->held());
  auto waiting = std::async(std::launch::async, [&] { return FileLock::acquire(path, milliseconds(1500), "busy"); });
  // the waiting one has the file open once two descriptors of this process name it
  const auto opened = [&] {
    int n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      n += fs::read_symlink(fd.path(), ec) == path;
    }
    return n;
  };
  for (int i = 0; i < 5'000 && opened() < 2; ++i) ::usleep(1000);
  ASSERT_EQ(opened(), 2);

  std::ofstream(path + ".new").put('x');
  fs::rename(path + ".new", path);
  auto third = FileLock::acquire(path, milliseconds(0), "busy");
  ASSERT_TRUE(third && third->held());
  *first = FileLock();  // the waiting one gets the old file, no longer at the name
  auto got = waiting.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "busy");  // it waited for the third, and gave up
  fs::remove_all(tmpl);
}

// A forked child that keeps copies of the parent's descriptors and sleeps until it is killed,
// which its end does, whatever the test meets.
class SleepingChild {
 public:
  SleepingChild() : pid_(::fork()) {
    if (pid_ == 0)
      for (;;) ::pause();
  }
  ~SleepingChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

// A lock ends when its holder lets it go, also while a forked child still holds a copy of its
// descriptor.
TEST(FileLock, LetGoByItsHolderWhileAChildKeepsTheDescriptor) {
  using std::chrono::milliseconds;
  test_support::TempDir dir;
  const std::string file = (dir / "lock").string(), folder = dir.path().string();
  const struct {
    const char* what;
    std::function<Result<FileLock>()> acquire;  // without waiting
  } cases[] = {
      {"a lock file", [&] { return FileLock::acquire(file, milliseconds(0), "busy"); }},
      {"a folder", [&] { return FileLock::acquire_folder(folder, milliseconds(0), "busy"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = c.acquire();
    ASSERT_TRUE(first && first->held());
    const SleepingChild child;
    ASSERT_TRUE(child.started());
    *first = FileLock();
    auto again = c.acquire();
    EXPECT_EQ(again ? std::string() : again.error(), "");
    EXPECT_TRUE(again && again->held());
  }
}

// A data folder that cannot be opened gives no folder lock: the lock file alone serves.
TEST(FileLock, AFolderThatCannotBeOpenedGivesALockHoldingNothing) {
  test_support::TempDir dir;
  std::ofstream(dir / "file").put('x');
  for (const std::string folder : {"missing", "file"}) {
    auto lock = FileLock::acquire_folder((dir / folder).string(), std::chrono::milliseconds(0), "busy");
    EXPECT_EQ(lock ? std::string() : lock.error(), "") << folder;
    EXPECT_FALSE(lock && lock->held()) << folder;
  }
}

}  // namespace
}  // namespace veltrin
