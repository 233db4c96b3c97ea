/*
 * Tests the program's JSON layer in four parts: the writer that turns records into compact JSON
 * text, the readers that build records from nlohmann::json values or from raw text, the looser
 * reader read_free_json, and the encoding that lets non-UTF-8 path bytes survive a trip through
 * JSON. Writers and readers are checked against each other by round trips. Error texts are
 * compared whole, so any change to their wording or to the order in which fields and elements are
 * checked makes these tests fail. Text-based readers also append a line and column, which the
 * value-based readers cannot know.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/free_json.h"
#include "records/json_read.h"
#include "records/json_write.h"

namespace veltrin {
namespace {

// Fields are given in declared order: id, path, name, extension, size_bytes, created_at,
// modified_at, indexed_at, source_root. The next test's expected text shows that order. The
// backslashes in the paths check escaping.
FileRecord sample_file() {
  return FileRecord{7, "C:\\Work\\Report.PDF", "Report.PDF", "pdf", 2048, 1700000000, 1700000100, 1700000200,
                    "C:\\Work"};
}

TEST(JsonWrite, FileRecordFieldsInOrderWithoutWhiteSpace) {
  EXPECT_EQ(to_json_text(sample_file(), file_record_to_json),
            R"({"id":7,"path":"C:\\Work\\Report.PDF","name":"Report.PDF","extension":"pdf","size_bytes":2048,)"
            R"("created_at":1700000000,"modified_at":1700000100,"indexed_at":1700000200,"source_root":"C:\\Work"})");
  // An emptied optional must be written as null, and a negative time must keep its sign rather
  // than be refused or clamped.
  FileRecord f = sample_file();
  f.created_at.reset();
  f.modified_at = -5;
  EXPECT_EQ(to_json_text(f, file_record_to_json),
            R"({"id":7,"path":"C:\\Work\\Report.PDF","name":"Report.PDF","extension":"pdf","size_bytes":2048,)"
            R"("created_at":null,"modified_at":-5,"indexed_at":1700000200,"source_root":"C:\\Work"})");
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  // The NUL case is built with an explicit length, because constructing a std::string from a plain
  // literal would stop at the zero byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there", R"("tab\there")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"/a/b", R"("/a/b")"},
      {"Ärger ΟΔΟΣ 😀", "\"Ärger ΟΔΟΣ 😀\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// 18446744073709551615 is the largest u64. It must be written as a plain integer, with no sign and
// no float form.
TEST(JsonWrite, EveryRecord) {
  ScanSummary summary{18446744073709551615ULL, 3, {}};
  EXPECT_EQ(to_json_text(summary, scan_summary_to_json),
            R"({"scanned_files":18446744073709551615,"skipped_files":3,"errors":[]})");
  summary.errors = {"a", "b\"c"};
  EXPECT_EQ(to_json_text(summary, scan_summary_to_json),
            R"({"scanned_files":18446744073709551615,"skipped_files":3,"errors":["a","b\"c"]})");
  // A negative added_at is written as given.
  EXPECT_EQ(to_json_text(ScanRoot{1, "/r", -1}, scan_root_to_json), R"({"id":1,"path":"/r","added_at":-1})");
  EXPECT_EQ(to_json_text(FolderChild{"/r/a", "a", 4}, folder_child_to_json),
            R"({"path":"/r/a","name":"a","file_count":4})");
  EXPECT_EQ(to_json_text(DashboardStats{2, 10, std::nullopt, 99}, dashboard_stats_to_json),
            R"({"folder_count":2,"file_count":10,"latest_indexed_at":null,"total_size_bytes":99})");
  // An empty vector is written as [] but an absent optional as null, so readers can tell "no
  // extensions" from "not given".
  EXPECT_EQ(to_json_text(SearchInterpretation{std::nullopt, {}, "today"}, search_interpretation_to_json),
            R"({"keywords":null,"extensions":[],"rough_time":"today"})");
  EXPECT_EQ(to_json_text(OrganizationAction{3, "rename", "T", std::nullopt, 5, 6, {{"/a", "/b"}}},
                         organization_action_to_json),
            R"({"id":3,"action_type":"rename","title":"T","remark":null,"created_at":5,"reverted_at":6,)"
            R"("files":[{"original_path":"/a","new_path":"/b"}]})");
  CleanupSuggestion s{"large-files", "large", "review", "Big", "Why", std::nullopt, "/x", std::nullopt, {}};
  EXPECT_EQ(to_json_text(s, cleanup_suggestion_to_json),
            R"({"id":"large-files","kind":"large","action":"review","title":"Big","reason":"Why",)"
            R"("suggested_name":null,"suggested_folder":"/x","warning":null,"files":[]})");
  // An empty list is "[]", and items are joined with a bare comma and no whitespace.
  EXPECT_EQ(list_to_json_text(std::vector<ScanRoot>{}, scan_root_to_json), "[]");
  EXPECT_EQ(list_to_json_text(std::vector<ScanRoot>{{1, "/a", 2}, {3, "/b", 4}}, scan_root_to_json),
            R"([{"id":1,"path":"/a","added_at":2},{"id":3,"path":"/b","added_at":4}])");
}

// The second record has a quote and a tab in its path, an empty name and extension, and both
// optional times absent. This checks that null reads back as an empty optional and that escapes
// decode back to the same bytes.
TEST(JsonRoundTrip, FileRecordReadsBackEqual) {
  for (FileRecord f : {sample_file(), FileRecord{1, "/a\"\t", "", "", 0, std::nullopt, std::nullopt, 0, "/"}}) {
    const std::string text = to_json_text(f, file_record_to_json);
    auto back = file_record_from_value(nlohmann::json::parse(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, f);
  }
  // Nested file records and a mix of set and unset optionals must survive the trip. The comparison
  // relies on operator== covering every field.
  CleanupSuggestion s{"i", "k", "a", "t", "r", "n", std::nullopt, "w", {sample_file(), sample_file()}};
  auto back = cleanup_suggestion_from_value(nlohmann::json::parse(to_json_text(s, cleanup_suggestion_to_json)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

// Success collapses to "ok", so a case table can hold outcomes and reasons in one column.
std::string request_error(const std::string& json) {
  auto r = search_request_from_value(nlohmann::json::parse(json));
  return r ? "ok" : r.error();
}

// Keys are case sensitive and unknown keys are ignored, so "Limit" and "sizeBytes" do not fail.
// The array form takes the nine fields by position. A number written with a dot or an exponent is
// refused even when its value is integral, and it is quoted in float form: 1.2e2 becomes 120.0.
// Integers above the i64 maximum that still fit a u64 get "invalid value". Beyond the u64 range
// nlohmann parses them as floats, so they get "invalid type". For example, -9223372036854775809
// rounds to -9223372036854775808.0 as a double.
TEST(JsonRead, SearchRequestReasons) {
  const struct {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({})", "ok"},
      {R"({"limit":120})", "ok"},
      {R"({"limit":null})", "ok"},
      {R"({"Limit":"x","sizeBytes":1})", "ok"},
      {R"({"extensions":[]})", "ok"},
      {R"([null,null,null,null,null,null,null,null,null])", "ok"},
      {R"(null)", "invalid type: null, expected struct SearchRequest"},
      {R"("text")", "invalid type: string \"text\", expected struct SearchRequest"},
      {R"(5)", "invalid type: integer `5`, expected struct SearchRequest"},
      {R"(true)", "invalid type: boolean `true`, expected struct SearchRequest"},
      {R"({"limit":120.0})", "invalid type: floating point `120.0`, expected i64"},
      {R"({"limit":1.2e2})", "invalid type: floating point `120.0`, expected i64"},
      {R"({"limit":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"limit":"120"})", "invalid type: string \"120\", expected i64"},
      {R"({"limit":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"limit":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"limit":18446744073709551616})", "invalid type: floating point `18446744073709551616.0`, expected i64"},
      {R"({"limit":-9223372036854775809})", "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {R"({"limit":[1]})", "invalid type: sequence, expected i64"},
      {R"({"limit":{}})", "invalid type: map, expected i64"},
      {R"({"extensions":"pdf"})", "invalid type: string \"pdf\", expected a sequence"},
      {R"({"extensions":["pdf",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"extensions":[null]})", "invalid type: null, expected a string"},
      {R"({"keywords":false})", "invalid type: boolean `false`, expected a string"},
      // keys in ascending byte order: date_from is read before limit
      {R"({"limit":"x","date_from":true})", "invalid type: boolean `true`, expected i64"},
      {R"([])", "invalid length 0, expected struct SearchRequest with 9 elements"},
      {R"(["k"])", "invalid length 1, expected struct SearchRequest with 9 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null])", "invalid length 10, expected fewer elements in array"},
      {R"([1,null,null,null,null,null,null,null,null,null])", "invalid type: integer `1`, expected a string"},
  };
  // Streaming the input makes a failing row identify itself.
  for (const auto& c : cases) EXPECT_EQ(request_error(c.json), c.reason) << c.json;
}

// Values are kept exactly as given: the spaces around "a", the empty description and the
// upper-case "DOC" all survive. A limit of 0 and the i64 maximum for date_to are accepted, and the
// unknown "other" key is skipped.
TEST(JsonRead, SearchRequestValues) {
  auto r = search_request_from_value(nlohmann::json::parse(
      R"({"keywords":" a ","description":"","extensions":["pdf","DOC"],"extension":"x","folder_path":"/f",)"
      R"("rough_time":"today","date_from":-1,"date_to":9223372036854775807,"limit":0,"other":[1,2]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->keywords, " a ");
  EXPECT_EQ(r->description, "");
  EXPECT_EQ(r->extensions, (std::vector<std::string>{"pdf", "DOC"}));
  EXPECT_EQ(r->date_from, -1);
  EXPECT_EQ(r->date_to, 9223372036854775807LL);
  EXPECT_EQ(r->limit, 0);
  // A null limit reads the same as an absent one: the optional stays empty.
  auto empty = search_request_from_value(nlohmann::json::parse(R"({"extensions":[],"limit":null})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->extensions, std::vector<std::string>{});
  EXPECT_FALSE(empty->limit.has_value());
  EXPECT_FALSE(empty->keywords.has_value());
}

std::string file_error(const std::string& json) {
  auto r = file_record_from_value(nlohmann::json::parse(json));
  return r ? "ok" : r.error();
}

// Missing fields are reported in declared order, not text order, so {"name":"n"} names id first. A
// present field with the wrong type is reported before any missing field. A misspelled key counts
// as missing. In the array form, element types are checked before the length, and created_at and
// modified_at may be null.
TEST(JsonRead, FileRecordReasons) {
  const struct {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({"id":1,"path":"p","name":"n","extension":"e","size_bytes":1,"indexed_at":1,"source_root":"r"})", "ok"},
      {R"({"path":"p","name":"n","extension":"e","size_bytes":1,"indexed_at":1,"source_root":"r"})",
       "missing field `id`"},
      {R"({"name":"n"})", "missing field `id`"},  // declared order decides
      {R"({"name":"n","size_bytes":"1"})", "invalid type: string \"1\", expected i64"},  // value before missing
      {R"({"id":1,"path":"p","name":"n","extension":"e","sizeBytes":1,"indexed_at":1,"source_root":"r"})",
       "missing field `size_bytes`"},
      {R"({"id":1,"path":null})", "invalid type: null, expected a string"},
      {R"(["x",1,2,3,4,5,6,7])", "invalid type: string \"x\", expected i64"},  // element before length
      {R"([1,"p","n","e",1,null,null,1])", "invalid length 8, expected struct FileRecord with 9 elements"},
      {R"([1,"p","n","e",1,null,null,1,"r"])", "ok"},
      {R"(3)", "invalid type: integer `3`, expected struct FileRecord"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_error(c.json), c.reason) << c.json;
}

std::string suggestion_error(const std::string& json) {
  auto r = cleanup_suggestion_from_value(nlohmann::json::parse(json));
  return r ? "ok" : r.error();
}

// files is required, while the optional fields may be null or left out. An error in a nested file
// record surfaces with that record's own reason; here the second file lacks indexed_at.
TEST(JsonRead, CleanupSuggestionReasons) {
  const std::string head = R"("id":"s","kind":"k","action":"a","title":"t","reason":"r")";
  const std::string file = R"({"id":1,"path":"p","name":"n","extension":"e","size_bytes":1,"indexed_at":1,"source_root":"r"})";
  const std::string file_without_indexed =
      R"({"id":2,"path":"p","name":"n","extension":"e","size_bytes":1,"source_root":"r"})";
  const struct {
    std::string json;
    std::string reason;
  } cases[] = {
      {"{" + head + "}", "missing field `files`"},
      {"{" + head + R"(,"files":[]})", "ok"},
      {"{" + head + R"(,"files":[],"warning":null})", "ok"},
      {"{" + head + R"(,"files":[)" + file + "," + file_without_indexed + "]}", "missing field `indexed_at`"},
      {"{" + head + R"(,"files":{}})", "invalid type: map, expected a sequence"},
      {"{" + head + R"(,"files":[5]})", "invalid type: integer `5`, expected struct FileRecord"},
      {R"({"id":4,"files":[]})", "invalid type: integer `4`, expected a string"},
      {R"(["s","k","a","t","r",null,null,null,[]])", "ok"},
      {R"(["s","k","a","t","r",null,null,null])",
       "invalid length 8, expected struct CleanupSuggestion with 9 elements"},
      {R"(null)", "invalid type: null, expected struct CleanupSuggestion"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestion_error(c.json), c.reason) << c.json;

  // An explicit null warning reads as an empty optional, just as an absent one would.
  auto read = cleanup_suggestion_from_value(nlohmann::json::parse("{" + head + R"(,"files":[],"warning":null})"));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->warning.has_value());
  EXPECT_TRUE(read->files.empty());
}

// The array-only readers refuse an object even where the value reader would accept it. The field
// lookups give zero-based positions in the array form, for example size_bytes at 4 and limit at 8.
// A name in the wrong case finds nothing.
TEST(JsonRead, ArrayOnlyReaders) {
  EXPECT_EQ(search_request_from_array(nlohmann::json::parse("{}")).error(),
            "invalid type: map, expected struct SearchRequest");
  EXPECT_TRUE(file_record_from_array(nlohmann::json::parse(R"([1,"p","n","e",1,null,null,1,"r"])")));
  EXPECT_EQ(file_record_field("size_bytes"), 4u);
  EXPECT_EQ(file_record_field("sizeBytes"), std::nullopt);
  EXPECT_EQ(search_request_field("Limit"), std::nullopt);
  EXPECT_EQ(search_request_field("limit"), 8u);
  EXPECT_EQ(cleanup_suggestion_field("files"), 8u);
}

std::string interpretation_error(const std::string& text) {
  auto r = search_interpretation_from_text(text);
  return r ? "ok" : r.error();
}

TEST(JsonReadText, InterpretationReasonsWithPositions) {
  // arrays nested inside the answer object, `levels` deep in all
  const auto nested = [](int levels) {
    // The object adds one level and levels-1 nested arrays add the rest. For levels 3 this gives
    // {"extensions":[],"x":[[]]}, which is object, array, array.
    return R"({"extensions":[],"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {R"({"keywords":"tax","extensions":["pdf"],"rough_time":null})", "ok"},
      {nested(128), "ok"},
      {nested(129), "recursion limit exceeded at line 1 column 148"},
      {"  {\"extensions\":[]}  \n", "ok"},
      {R"({"extensions":[],"x":1,"x":2})", "ok"},  // an unknown key may repeat
      {R"({"extensions":[],"extensions":["pdf"]})", "duplicate field `extensions` at line 1 column 29"},
      {R"({"extensions":[]} x)", "trailing characters at line 1 column 19"},
      {R"({"keywords":"a"})", "missing field `extensions` at line 1 column 16"},
      {"{\n  \"extensions\": [1]\n}", "invalid type: integer `1`, expected a string at line 2 column 18"},
      {R"(["k",[],null])", "ok"},
      {R"(["k",[]])", "invalid length 2, expected struct SearchInterpretation with 3 elements at line 1 column 8"},
      {R"({"extensions":[],"x":[1,}]})", "expected value at line 1 column 25"},
      {R"({"extensions":[)", "EOF while parsing a value at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("x")", "invalid type: string \"x\", expected struct SearchInterpretation at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(interpretation_error(c.text), c.reason) << c.text;

  // Keys may come in any order, and escaped quotes and non-ASCII text in a value decode to their
  // plain bytes.
  auto r = search_interpretation_from_text(R"({"rough_time":"last week","extensions":["pdf","docx"],"keywords":"Ünï \"q\""})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->keywords, "Ünï \"q\"");
  EXPECT_EQ(r->extensions, (std::vector<std::string>{"pdf", "docx"}));
  EXPECT_EQ(r->rough_time, "last week");
}

// A string of the wrong type is quoted as far as an error body would be, in whole characters.
TEST(JsonReadText, AWrongTypedStringIsQuotedOnlyInPart) {
  // The loop adds 2 << 20 = 2097152 copies of a two-byte "é". "a" plus 249 of them fills 499
  // bytes, and the 250th would straddle bytes 500 and 501. The quote therefore stops at 499 bytes
  // rather than split the character.
  std::string accented = "a";  // 4 MiB: the cut at 500 bytes falls inside a character
  for (int i = 0; i < (2 << 20); ++i) accented += "é";
  std::string kept_accented = "a";
  for (int i = 0; i < 249; ++i) kept_accented += "é";
  // Exactly 500 bytes are quoted whole with no mark. One byte more is cut to 500, followed by "…"
  // after the closing quote.
  const std::string full(500, 'x');
  const struct {
    std::string value;
    std::string quoted;
  } cases[] = {
      {full, '"' + full + '"'},
      {full + "y", '"' + full + "\"…"},
      {accented, '"' + kept_accented + "\"…"},
  };
  for (const auto& c : cases) {
    const std::string error = interpretation_error(R"({"extensions":")" + c.value + "\"}");
    // Cutting at " at line" drops the position, so only the quoted part is compared.
    EXPECT_EQ(error.substr(0, error.find(" at line")), "invalid type: string " + c.quoted + ", expected a sequence")
        << c.value.size();
  }
}

TEST(JsonReadText, ParserEdges) {
  EXPECT_EQ(parse_json_text(R"("\u00e9\ud83d\ude00")")->text, "é😀");
  EXPECT_FALSE(parse_json_text(R"("\ud83d")"));
  EXPECT_FALSE(parse_json_text("\"a\x01\""));
  EXPECT_FALSE(parse_json_text("\"\xFF\""));
  EXPECT_FALSE(parse_json_text("01"));
  EXPECT_FALSE(parse_json_text("1."));
  EXPECT_EQ(parse_json_text("-0")->kind, JsonKind::Int);
  EXPECT_EQ(parse_json_text("18446744073709551616")->kind, JsonKind::Float);
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse_json_text(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

// max_depth defaults to kMaxJsonDepth, as the one-argument call at the end shows. {"a":{"b":[]}}
// is three levels deep (object, object, array), so a limit of 2 refuses it. 1e400 is beyond the
// double range and gets its own fault. A second top-level value counts as not JSON.
TEST(FreeJson, TellsWhyATextIsRefused) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const struct {
    std::string text;
    int max_depth;
    FreeJsonFault fault;
  } cases[] = {
      {nested(128), kMaxJsonDepth, FreeJsonFault::kNone},
      {nested(129), kMaxJsonDepth, FreeJsonFault::kTooDeep},
      {R"({"a":{"b":[]}})", 3, FreeJsonFault::kNone},
      {R"({"a":{"b":[]}})", 2, FreeJsonFault::kTooDeep},
      {"[1e400]", kMaxJsonDepth, FreeJsonFault::kBeyondRange},
      {"[1,", kMaxJsonDepth, FreeJsonFault::kNotJson},
      {"[] []", kMaxJsonDepth, FreeJsonFault::kNotJson},
  };
  for (const auto& c : cases) {
    const FreeJson read = read_free_json(c.text, c.max_depth);
    EXPECT_EQ(read.fault, c.fault) << c.text;
    // The error text is empty exactly when there is no fault.
    EXPECT_EQ(read.error.empty(), c.fault == FreeJsonFault::kNone) << c.text;
  }
  EXPECT_EQ(read_free_json(nested(129)).error, "recursion limit exceeded");
}

// A path's bytes that are not UTF-8 travel as lone surrogates U+DC80..U+DCFF, one per byte,
// and both readers give the same bytes back; valid text is written as before.
TEST(JsonBytes, PathBytesTravelAsLoneSurrogatesAndComeBack) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"/r/n\xfe.txt", R"("/r/n\udcfe.txt")"},
      {"/r/caf\xe9/\xff\x80", R"("/r/caf\udce9/\udcff\udc80")"},
      {"\xe2\x82" "A", R"("\udce2\udc82A")"},         // a character cut short, then ASCII
      {"\xe2\xc3\xa9", R"("\udce2é")"},               // a lone lead byte before "é"
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},    // a surrogate encoded in UTF-8 is no character
      {"\"\xff\n", R"("\"\udcff\n")"},
      {"é.txt 日本", "\"é.txt 日本\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.bytes);
    EXPECT_EQ(out, c.json);
    // The encoded text is read back by parse_json_text and, as both a key and a value, by
    // read_free_json. All three must restore the original bytes.
    auto own = parse_json_text(out);
    ASSERT_TRUE(own) << out;
    EXPECT_EQ(own->text, c.bytes) << out;
    const FreeJson free = read_free_json("{" + out + ":[" + out + "]}");
    ASSERT_EQ(free.fault, FreeJsonFault::kNone) << out << free.error;
    ASSERT_TRUE(free.value.contains(c.bytes)) << out;
    EXPECT_EQ(free.value[c.bytes][0].get<std::string>(), c.bytes) << out;
  }
}

TEST(JsonBytes, OnlyLoneLowSurrogatesOfOneByteAreRead) {
  const struct {
    std::string json;
    std::optional<std::string> bytes;  // none: refused
  } cases[] = {
      {R"("\uDCFF\udc80")", std::string("\xff\x80")},
      {R"("\ud83d\udc80")", "\xf0\x9f\x92\x80"},  // the low half of a pair stays a character
      {R"("\udc7f")", std::nullopt},
      {R"("\udd00")", std::nullopt},
      {R"("\udfff")", std::nullopt},
      {R"("\ud800")", std::nullopt},
      {R"("\ud800x")", std::nullopt},
      {R"("\\udcff")", "\\udcff"},  // an escaped backslash, no escape
  };
  for (const auto& c : cases) {
    auto own = parse_json_text(c.json);
    const FreeJson free = read_free_json("[" + c.json + "]");
    ASSERT_EQ(static_cast<bool>(own), c.bytes.has_value()) << c.json;
    ASSERT_EQ(free.fault == FreeJsonFault::kNone, c.bytes.has_value()) << c.json;
    if (!c.bytes) continue;
    EXPECT_EQ(own->text, *c.bytes) << c.json;
    EXPECT_EQ(free.value[0].get<std::string>(), *c.bytes) << c.json;
  }
  // Strings after one with byte escapes keep their own values, keys and values alike.
  const FreeJson read = read_free_json(R"({"a":"x\udcff","b\udcfe":["\u00e9",{"c":"\ud83d\udc80"}],"d":"\udcff"})");
  ASSERT_EQ(read.fault, FreeJsonFault::kNone) << read.error;
  EXPECT_EQ(read.value["a"], "x\xff");
  EXPECT_EQ(read.value["b\xfe"][0], "é");
  EXPECT_EQ(read.value["b\xfe"][1]["c"], "\xf0\x9f\x92\x80");
  EXPECT_EQ(read.value["d"], "\xff");
}

// read_u64 accepts the full unsigned range. A negative integer gets "invalid value" and a fraction
// gets "invalid type", in the same wording as the i64 reader. read_u64_list reads each element of
// an array.
TEST(JsonRead, UnsignedIntegers) {
  EXPECT_EQ(*read_u64(nlohmann::json::parse("18446744073709551615")), 18446744073709551615ULL);
  EXPECT_EQ(read_u64(nlohmann::json::parse("-1")).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(nlohmann::json::parse("1.5")).error(), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(read_u64_list(nlohmann::json::parse("[0,2]"))->size(), 2u);
}

}  // namespace
}  // namespace veltrin
