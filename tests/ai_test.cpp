// The AI back ends against stand-in servers on 127.0.0.1: the choice of back end, the
// exact requests, every failure text, and the conversion of the answers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_backend.h"
#include "ai/ai_cleanup.h"
#include "ai/ai_exchange.h"
#include "ai/curl_api.h"
#include "ai/interpret_search.h"
#include "ai/openai_frame.h"
#include "ai_stand_in.h"
#include "file_index/file_store.h"
#include "records/json_read.h"
#include "test_support.h"

namespace veltrin {
namespace {

using json = nlohmann::json;
using test_support::EnvVar;
using test_support::StandIn;
using std::nullopt;
using Texts = std::vector<std::string>;

// Marker values for the app token and the API key. Several tests check that neither one ever shows
// up in an error text or in tool output.
constexpr const char* kToken = "tok-SECRET-1";
constexpr const char* kKey = "sk-SECRET-2";

// ---------------------------------------------------------------------------------------
// Choosing the back end

struct ServiceCase {
  // nullopt leaves the base URL variable unset, and any string sets it as given.
  std::optional<std::string> base_url;
  std::optional<std::string> app_token;
  // The token the app would pass in as already kept. The cases show it is used only when the token
  // variable is unset or is not UTF-8.
  std::optional<std::string> stored_token;
  // nullopt means the service back end is not chosen at all.
  std::optional<AiServiceSettings> expected;
};

TEST(AiBackendChoice, ServiceSettingsFollowTheEnvironment) {
  const std::string builtin = "https://ai.veltrin.invalid/prod";
  // Worked through the rows: an unset base gives the built-in URL. An empty, blank or all-slash
  // base chooses no service. A base is trimmed and then loses its trailing slashes, and a base
  // that is not UTF-8 counts as unset. A token from the variable is trimmed, U+00A0 included. A
  // blank token variable gives no token even when a stored one exists. A stored token is used
  // untrimmed, and an empty stored token gives none.
  const std::vector<ServiceCase> cases = {
      {nullopt, nullopt, nullopt, AiServiceSettings{builtin, nullopt}},
      {"", "t", "s", nullopt},
      {" \t\n ", nullopt, nullopt, nullopt},
      {"///", nullopt, nullopt, nullopt},
      {"https://ai.example/prod/// ", nullopt, nullopt, AiServiceSettings{"https://ai.example/prod", nullopt}},
      // trimmed once, then slashes: the blank before the last slash stays
      {"https://x/ /", nullopt, nullopt, AiServiceSettings{"https://x/ ", nullopt}},
      {"\xFF\xFE", nullopt, nullopt, AiServiceSettings{builtin, nullopt}},  // not UTF-8: not set
      {nullopt, " \t", "stored", AiServiceSettings{builtin, nullopt}},
      {nullopt, nullopt, "stored ", AiServiceSettings{builtin, "stored "}},
      {nullopt, nullopt, "", AiServiceSettings{builtin, nullopt}},
      {nullopt, " abc\u00A0", "stored", AiServiceSettings{builtin, "abc"}},
      {nullopt, "\xC3\x28", "stored", AiServiceSettings{builtin, "stored"}},
  };
  for (const auto& c : cases) {
    test_support::CleanAiEnvironment env;
    env.api_key.set(kKey);  // never switches the back end by itself
    env.base_url.set(c.base_url);
    env.app_token.set(c.app_token);
    EXPECT_EQ(ai_service_settings(c.stored_token), c.expected)
        << "base " << c.base_url.value_or("<unset>") << ", token " << c.app_token.value_or("<unset>");
  }
}

TEST(AiBackendChoice, OpenAiSettingsNeedAKey) {
  struct Case {
    std::optional<std::string> key, model;
    std::optional<OpenAiSettings> expected;
  };
  // A key that is missing, blank or not UTF-8 gives the fixed "not available" text. The key is
  // trimmed. A model that is unset, blank or not UTF-8 falls back to the default name, and any
  // other model is trimmed.
  const std::vector<Case> cases = {
      {nullopt, "m", nullopt},
      {" \n", "m", nullopt},
      {"\xFF", "m", nullopt},
      {" k1 ", nullopt, OpenAiSettings{"k1", "gpt-5.6-luna"}},
      {"k1", "  ", OpenAiSettings{"k1", "gpt-5.6-luna"}},
      {"k1", " m-2\t", OpenAiSettings{"k1", "m-2"}},
      {"k1", "\xFF", OpenAiSettings{"k1", "gpt-5.6-luna"}},
  };
  for (const auto& c : cases) {
    test_support::CleanAiEnvironment env;
    env.api_key.set(c.key);
    env.model.set(c.model);
    const auto settings = openai_settings();
    if (c.expected) {
      ASSERT_TRUE(settings) << settings.error();
      EXPECT_EQ(*settings, *c.expected);
    } else {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error(), "AI assistance is not available right now.");
    }
  }
}

TEST(AiExchange, StatusTextsUseTheStandardPhrases) {
  // Known codes get their standard reason phrase, 418 included. A code outside the table, such as
  // 599, reads "(unknown status)".
  const std::vector<std::pair<long, std::string>> cases = {{200, "200 OK"},
                                                           {404, "404 Not Found"},
                                                           {418, "418 I'm a teapot"},
                                                           {429, "429 Too Many Requests"},
                                                           {503, "503 Service Unavailable"},
                                                           {599, "599 (unknown status)"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

TEST(AiAnswers, OpenAiOutputTextTakesTheFirstMatch) {
  // A string output_text at the top level wins, even when it is empty. Otherwise the result is the
  // first string text, or else output_text, found in output[].content[], taken in order. Items
  // that are not objects, content that is not an array, null entries and values that are not
  // strings are skipped. Two texts are never joined. An output that is not an array, or a reply
  // that is not an object, gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"output_text":""})", ""},
      {R"({"output_text":"top","output":[{"content":[{"text":"part"}]}]})", "top"},
      {R"({"output_text":5,"output":[{"content":[{"text":"part"}]}]})", "part"},
      {R"({"output":[{"type":"reasoning"},{"type":"message","content":[{"type":"output_text","text":"T"}]}]})", "T"},
      {R"({"output":[{"content":[{"output_text":"O"}]}]})", "O"},
      {R"({"output":[{"content":[{"text":1,"output_text":"O"}]}]})", "O"},
      {R"({"output":[1,"x",{"content":"no"},{"content":[null,{"text":"late"}]},{"content":[{"text":"later"}]}]})",
       "late"},
      {R"({"output":[{"content":[{"text":"a"},{"text":"b"}]}]})", "a"},  // never joined
      {R"({"output":{"content":[{"text":"x"}]}})", nullopt},
      {R"({"output":[]})", nullopt},
      {R"(["output_text"])", nullopt},
      {R"("text")", nullopt},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(openai_output_text(json::parse(reply)), text) << reply;
}

TEST(AiAnswers, ExtensionsAreNormalised) {
  // " .PDF " becomes "pdf": it is trimmed, loses its leading dots and is lowercased. ".." and ""
  // leave nothing and are dropped. The second "pdf" is kept, so duplicates survive.
  EXPECT_EQ(normalize_ai_extension({" .PDF ", "..", "Xlsx", "pdf", ""}), (Texts{"pdf", "xlsx", "pdf"}));
  // Trimming comes before the dots are removed, so ". pdf" keeps its inner blank as " pdf". Only
  // leading dots go, so "..Tar.GZ" becomes "tar.gz". U+00A0 is trimmed, and lowercasing reaches
  // "Ä" too.
  EXPECT_EQ(normalize_ai_extension({". pdf", "..Tar.GZ", "\u00A0\u00C4BC\n", "."}), (Texts{" pdf", "tar.gz", "\u00E4bc"}));
  EXPECT_EQ(normalize_ai_extension({}), Texts{});
}

TEST(AiAnswers, SuggestionSetsReadByTheTextRules) {
  // The record that the positional form further down must yield. Its indices are 0 and the largest
  // u64, so the full u64 range is read.
  const AiSuggestion positional{"k", "stash", "t", "r", nullopt, "f", nullopt, {0, 18446744073709551615ULL}};
  // Each text fails with the reader's exact wording and position. 1.5, and any number past the u64
  // range, is taken as floating point and refused. A repeated field inside a suggestion is an
  // error. file_indices is required, while the three nullable fields may be left out.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"("x")", "invalid type: string \"x\", expected struct AiSuggestionSet at line 1 column 3"},
      {R"([[[]]])", "invalid length 0, expected struct AiSuggestion with 8 elements at line 1 column 4"},
      {R"([[], 1])", "invalid length 2, expected fewer elements in array at line 1 column 7"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r","file_indices":[1.5]}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 85"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r","file_indices":[18446744073709551616]}]})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 102"},
      {R"({"suggestions":[{"kind":"k","kind":"j"}]})", "duplicate field `kind` at line 1 column 34"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r"}]})",
       "missing field `file_indices` at line 1 column 66"},
  };
  for (const auto& [text, reason] : failures) {
    const auto set = ai_suggestion_set_from_text(text);
    ASSERT_FALSE(set) << text;
    EXPECT_EQ(set.error(), reason);
  }
  // White space around the value is allowed, and an unknown key may be repeated at the top level.
  // A suggestion may also be an array of its eight values in field order.
  const auto set = ai_suggestion_set_from_text(
      R"( {"x":1,"x":[2],"suggestions":[["k","stash","t","r",null,"f",null,[0,18446744073709551615]]]}  )");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->suggestions, std::vector<AiSuggestion>{positional});
}

// A reader going through the answer meets a fault of the record before text that stops being
// JSON further on, and trailing text only after the whole value was read.
TEST(AiAnswers, TheFirstFaultInTextOrderIsReported) {
  // For example, in {"keywords":3,"extensions":[ the type error at column 13 is reported rather
  // than the end of input that comes later. In "[null,[]" the end of input is reported before the
  // missing third element could be.
  const std::vector<std::pair<std::string, std::string>> interpretations = {
      {"{} x", "missing field `extensions` at line 1 column 2"},
      {R"({"extensions":[1]} x)", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"({"extensions":[],"rough_time":"x"} {})", "trailing characters at line 1 column 36"},
      {R"({"keywords":3,"extensions":[)", "invalid type: integer `3`, expected a string at line 1 column 13"},
      {R"({"extensions":[],"extensions")", "duplicate field `extensions` at line 1 column 29"},
      {R"({"extensions":["a")", "EOF while parsing a list at line 1 column 18"},
      {R"({"extensions":[],"other":[1,)", "EOF while parsing a value at line 1 column 28"},
      {R"({"extensions" 1})", "expected `:` at line 1 column 15"},
      {R"({"extensions":[] "keywords":1})", "expected `,` or `}` at line 1 column 18"},
      {"[null,5", "invalid type: integer `5`, expected a sequence at line 1 column 7"},
      {"[null,[]", "EOF while parsing a list at line 1 column 8"},  // not the length
      {"[null,[],null,", "EOF while parsing a value at line 1 column 14"},
      {"[[[", "invalid type: sequence, expected a string at line 1 column 3"},
  };
  for (const auto& [text, reason] : interpretations) {
    const auto read = search_interpretation_from_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), reason) << text;
  }
  const std::vector<std::pair<std::string, std::string>> suggestion_sets = {
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r","file_indices":[-1,)",
       "invalid value: integer `-1`, expected u64 at line 1 column 84"},
      {R"({"suggestions":[{"kind":"k"}, 1)", "missing field `action` at line 1 column 28"},
  };
  for (const auto& [text, reason] : suggestion_sets) {
    const auto read = ai_suggestion_set_from_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), reason) << text;
  }
}

TEST(AiSummaries, FolderIsTheParentPathAsText) {
  // folder is the raw bytes of the parent path, sent to the service. prompt_folder is the value
  // the OpenAI prompt's JSON carries. "/plan.dwg" has "/" as its folder, and a bare name has an
  // empty one.
  const struct {
    std::string path, folder;
    std::string prompt_folder;  // the OpenAI prompt's text
  } cases[] = {
      {"/work/a/plan.dwg", "/work/a", "/work/a"},
      {"/plan.dwg", "/", "/"},
      {"plan.dwg", "", ""},
      // bytes that are not UTF-8: the service gets them (its JSON carries them as \udcXX),
      // the model's prompt U+FFFD
      {"/w/\xFF\xFEx/plan.dwg", "/w/\xFF\xFEx", "/w/\uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) {
    std::vector<FileRecord> files(1);
    files[0].path = c.path;
    // collect_file_summaries gives what goes to the service, and collect_file_summary_values gives
    // the values for the model's prompt.
    EXPECT_EQ(collect_file_summaries(files).at(0).folder, c.folder) << c.path;
    EXPECT_EQ(collect_file_summary_values(files).at(0).at("folder"), c.prompt_folder) << c.path;
  }
}

// ---------------------------------------------------------------------------------------
// The two commands against stand-ins

class AiTest : public test_support::AppFixture {
 protected:
  // The default path ends in slashes and a blank. The settings cut these away, so requests arrive
  // at /prod/ai/... as ServiceInterpretationRequestAndAnswer checks.
  void use_service(const std::string& path = "/prod/// ") { env_.base_url.set(service_.url(path)); }
  void use_openai() {
    // An empty base URL chooses no service, so the OpenAI back end is used with the marker key.
    env_.base_url.set("");
    env_.api_key.set(kKey);
  }
  AiExchangeOptions openai_options(std::chrono::milliseconds timeout = kAiTimeout) const {
    return {service_.url("/v1/responses"), timeout};
  }
  // An OpenAI reply carrying `text` as its answer text.
  static std::string openai_reply(const std::string& text) {
    // The text becomes the one output_text part of one message item, the shape that
    // openai_output_text reads.
    return json{{"output", {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", text}}}}}}}}.dump();
  }

  // `count` files; file i is at position i of the newest-first list.
  void index_files(int count) {
    std::string sql = "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, "
                      "source_root, search_tokens) VALUES ";
    for (int i = 0; i < count; ++i) {
      if (i) sql += ',';
      const std::string n = std::to_string(i);
      // File i has size i, no created time and modified_at 1,000,000 - i, so a larger i is older.
      // With count 2 the values are ('/work/p0/f0.pdf', 'f0.pdf', 'pdf', 0, NULL, 1000000, 5,
      // '/work', '') and then the p1 row with 999999.
      sql += "('/work/p" + n + "/f" + n + ".pdf', 'f" + n + ".pdf', 'pdf', " + n + ", NULL, " +
             std::to_string(1'000'000 - i) + ", 5, '/work', '')";
    }
    // One multi-row INSERT written straight through the fixture's connection, with no command
    // involved.
    ASSERT_TRUE(db().execute_batch(sql));
  }
  void index_two_files() {
    // notes.txt gets id 1 and no modified time, and plan.dwg gets id 2 and modified_at 200. The
    // requests list plan.dwg as index 0, so a NULL modified time sorts after a set one.
    ASSERT_TRUE(db().execute_batch(
        "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root, "
        "search_tokens) VALUES ('/work/b/notes.txt', 'notes.txt', 'txt', 5, NULL, NULL, 100, '/work', ''),"
        "('/work/a/plan.dwg', 'plan.dwg', 'dwg', 10, 7, 200, 9, '/work', '')"));
  }
  std::vector<FileRecord> all_files() {
    // The state is read only under its lock. load_all_files gives the newest-first list that the
    // answer's indices are resolved against.
    auto locked = state().lock();
    return *load_all_files(*locked);
  }

  // The ids of the suggestions of a cleanup answer given as the service's body.
  Texts suggestion_ids(const std::string& answer, std::optional<std::int64_t> limit) {
    service_.answer(200, answer);
    auto result = ai_cleanup_suggestions(state(), limit);
    Texts ids;
    // A failed command is recorded as a test failure and gives no ids. A caller's comparison then
    // fails too, but the test goes on.
    if (!result) {
      ADD_FAILURE() << result.error();
      return ids;
    }
    for (const auto& s : *result) ids.push_back(s.id);
    return ids;
  }

  test_support::CleanAiEnvironment env_;
  StandIn service_;
};

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under AddressSanitizer, and Clang reports it through
// __has_feature. The memory-limit test uses this to skip itself.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// "[first,first+1,...,last]", or "[]" when last < first.
std::string index_range(int first, int last) {
  std::string out = "[";
  for (int i = first; i <= last; ++i) out += (i > first ? "," : "") + std::to_string(i);
  return out + "]";
}

// An index list naming file 0 two million times: 4 MB of "0,".
std::string two_million_zeros() {
  // 2,000,000 entries: "[0", then ",0" 1,999,999 times, then "]", which makes 4,000,001 bytes.
  // Inside a proposal this stays under the 4 MiB reply limit.
  std::string out = "[0" + repeated(",0", 2'000'000 - 1) + "]";
  return out;
}

// A proposal naming `indices`, as JSON text.
std::string proposal(const std::string& indices, const std::string& action = "move", const std::string& kind = "k") {
  // All eight fields are present, with the three nullable ones null, so only the given parts vary
  // from case to case.
  return R"({"kind":")" + kind + R"(","action":")" + action +
         R"(","title":"t","reason":"r","suggested_name":null,"suggested_folder":null,"warning":null,"file_indices":)" +
         indices + "}";
}
std::string suggestion_set(const Texts& proposals) {
  std::string out = R"({"suggestions":[)";
  for (std::size_t i = 0; i < proposals.size(); ++i) out += (i ? "," : "") + proposals[i];
  return out + "]}";
}

TEST_F(AiTest, ServiceInterpretationRequestAndAnswer) {
  use_service();
  // The blanks around the token are trimmed away before it goes into the Authorization header.
  env_.app_token.set(std::string(" ") + kToken + " ");
  // The answer's extensions get normalised. keywords keeps its trailing blank, rough_time passes
  // through although it is not one of the OpenAI schema's values, and the repeated unknown "other"
  // key is ignored.
  service_.answer(200, R"({"rough_time":"next year","extensions":[" .PDF ","..","Xlsx","pdf",""],)"
                       R"("keywords":"Budget ","other":{"x":[1,2]},"other":3})");
  const auto answer = test_support::invoke(app, "ai_interpret_search", R"({"description":" \n pdf from last week \t\n"})");
  EXPECT_TRUE(answer.ok);
  // The command's JSON always has the fields in this order, with extensions after normalisation.
  EXPECT_EQ(answer.json, R"({"keywords":"Budget ","extensions":["pdf","xlsx","pdf"],"rough_time":"next year"})");

  const auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The base "/prod/// " becomes "/prod", and the interpretation path is appended to it.
  EXPECT_EQ(seen[0].path, "/prod/ai/search/interpret");
  // The description is trimmed before it is sent.
  EXPECT_EQ(seen[0].body, R"({"description":"pdf from last week"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);

  // blank token: no Authorization header at all, and the request still goes out
  env_.app_token.set("  ");
  service_.forget();
  service_.answer(200, R"({"extensions":[]})");
  const auto bare = ai_interpret_search("x");
  ASSERT_TRUE(bare) << bare.error();
  // An answer with only an empty extensions list reads as an interpretation with no keywords and
  // no rough time.
  EXPECT_EQ(*bare, SearchInterpretation{});
  ASSERT_EQ(service_.seen().size(), 1u);
  EXPECT_EQ(service_.seen()[0].header("Authorization"), nullopt);
}

TEST_F(AiTest, BlankDescriptionAndEmptyIndexSendNothing) {
  for (const bool configured : {false, true}) {
    if (configured) use_service();
    else env_.base_url.set(" / ");  // OpenAI chosen, and no key: nothing would work
    const auto interpretation = test_support::invoke(app, "ai_interpret_search", R"({"description":" \n\t "})");
    EXPECT_TRUE(interpretation.ok);
    // A blank description gives this fixed empty interpretation without asking any back end.
    EXPECT_EQ(interpretation.json, R"({"keywords":null,"extensions":[],"rough_time":null})");
    const auto suggestions = test_support::invoke(app, "ai_cleanup_suggestions", R"({"limit":3})");
    EXPECT_TRUE(suggestions.ok);
    // The index has no files yet, so the cleanup command answers with an empty list and sends
    // nothing.
    EXPECT_EQ(suggestions.json, "[]");
  }
  // One check covers both passes: neither configuration sent a request.
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(AiTest, OpenAiInterpretationRequestIsExact) {
  use_openai();
  // A blank model falls back to the default name, which the exact body below carries.
  env_.model.set(" \t");
  service_.answer(200, json{{"output",
                             {{{"type", "reasoning"}, {"summary", json::array()}},
                              {{"type", "message"},
                               {"content",
                                {{{"type", "output_text"},
                                  {"text", R"({"keywords":"bridge","extensions":["DWG"],"rough_time":null})"}}}}}}}}
                           .dump());
  // The description is trimmed. In the body its quotes are escaped, while the slash and "é" are
  // kept as they are.
  const auto result = ai_interpret_search("\n  bridge \"plans\"/drawings é\t ", openai_options());
  ASSERT_TRUE(result) << result.error();
  // "DWG" comes back lowercased, and a null rough_time reads as absent.
  EXPECT_EQ(*result, (SearchInterpretation{"bridge", {"dwg"}, nullopt}));

  const auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/responses");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);
  // The body's keys are sorted ("content" before "role", "input" before "model"). The schema is
  // strict, requires all three fields and limits rough_time to four words or null.
  EXPECT_EQ(
      seen[0].body,
      R"({"input":[{"content":"Interpret a non-technical user's local file search description. Return only search )"
      R"(filters. Do not invent exact filenames.","role":"system"},{"content":"Description: bridge \"plans\"/drawings )"
      R"(é\n\nMap domain words to likely file types. Examples: spreadsheet/excel -> xlsx,xls,csv; CAD/drawing -> )"
      R"(dwg,dxf; PDF -> pdf; Word/report/document -> docx,doc,pdf; photo/image -> jpg,jpeg,png. Extract useful )"
      R"(project/filename keywords and rough date if mentioned.","role":"user"}],"model":"gpt-5.6-luna",)"
      R"("reasoning":{"effort":"low"},"text":{"format":{"name":"search_interpretation","schema":)"
      R"({"additionalProperties":false,"properties":{"extensions":{"description":"Likely file extensions without )"
      R"(dots, lowercase.","items":{"type":"string"},"type":"array"},"keywords":{"description":"Short )"
      R"(comma-separated practical filename/project terms. Exclude date words and generic words.","type":["string",)"
      R"("null"]},"rough_time":{"enum":["today","yesterday","last week","last month",null],"type":["string","null"]}},)"
      R"("required":["keywords","extensions","rough_time"],"type":"object"},"strict":true,"type":"json_schema"}}})");
}

TEST_F(AiTest, ServiceCleanupRequestAndAnswer) {
  index_two_files();
  use_service();
  // The proposal names files 1 and then 0, with action "ARCHIVE" and kind "Duplicates".
  service_.answer(200, suggestion_set({proposal("[1,0]", "ARCHIVE", "Duplicates")}));
  const auto answer = test_support::invoke(app, "ai_cleanup_suggestions", R"({"limit":3})");
  EXPECT_TRUE(answer.ok);
  // The id "ai-0" comes from the proposal's position, and the kind gets an "AI: " prefix.
  // "ARCHIVE" maps to stash. The files keep the proposal's order, so notes.txt (index 1) comes
  // before plan.dwg.
  EXPECT_EQ(answer.json,
            R"([{"id":"ai-0","kind":"AI: Duplicates","action":"stash","title":"t","reason":"r","suggested_name":null,)"
            R"("suggested_folder":null,"warning":null,"files":[)"
            R"({"id":1,"path":"/work/b/notes.txt","name":"notes.txt","extension":"txt","size_bytes":5,)"
            R"("created_at":null,"modified_at":null,"indexed_at":100,"source_root":"/work"},)"
            R"({"id":2,"path":"/work/a/plan.dwg","name":"plan.dwg","extension":"dwg","size_bytes":10,)"
            R"("created_at":7,"modified_at":200,"indexed_at":9,"source_root":"/work"}]}])");
  const auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/prod/ai/organization/suggestions");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // No token is set in this test, so no Authorization header is sent.
  EXPECT_EQ(seen[0].header("Authorization"), nullopt);
  // The service body lists each summary with its keys in this fixed order. It uses null for a
  // missing modified time and the parent path as the folder, and ends with the limit.
  EXPECT_EQ(seen[0].body,
            R"({"files":[{"index":0,"name":"plan.dwg","extension":"dwg","size_bytes":10,"modified_at":200,)"
            R"("folder":"/work/a"},{"index":1,"name":"notes.txt","extension":"txt","size_bytes":5,)"
            R"("modified_at":null,"folder":"/work/b"}],"limit":3})");
}

TEST_F(AiTest, OpenAiCleanupRequestIsExact) {
  index_two_files();
  use_openai();
  env_.model.set("m-9");
  service_.answer(200, R"({"output_text":"{\"suggestions\":[]}"})");
  const auto result = ai_cleanup_suggestions(state(), 3, openai_options());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());

  const auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/responses");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);
  // The prompt embeds the summaries as JSON with sorted keys and a two-space indent. The schema
  // allows only move, rename or stash, 1 to 8 file indices, and at most limit suggestions, here 3.
  EXPECT_EQ(
      seen[0].body,
      R"({"input":[{"content":"You help non-technical civil engineering users reorganize local files. Return clear )"
      R"(user-approved suggestions with an action of move, rename, or stash. Use stash instead of delete. Suggest )"
      R"(target folders that are practical and based on existing folder paths when possible. Use only the provided )"
      R"(file indices.","role":"system"},{"content":"Review these indexed local files and suggest at most 3 )"
      R"(organization actions. Prefer suggestions like move related files into an existing project folder, rename )"
      R"(unclear single files, or stash probable temporary/old duplicates. For stash actions, explain that Veltrin )"
      R"(will move files to a recoverable Veltrin stash folder, not permanently delete them. Return only JSON )"
      R"(matching the schema.\n\nFiles:\n[\n  {\n    \"extension\": \"dwg\",\n    \"folder\": \"/work/a\",\n    )"
      R"(\"index\": 0,\n    \"modified_at\": 200,\n    \"name\": \"plan.dwg\",\n    \"size_bytes\": 10\n  },\n  )"
      R"({\n    \"extension\": \"txt\",\n    \"folder\": \"/work/b\",\n    \"index\": 1,\n    \"modified_at\": )"
      R"(null,\n    \"name\": \"notes.txt\",\n    \"size_bytes\": 5\n  }\n]","role":"user"}],"model":"m-9",)"
      R"("reasoning":{"effort":"low"},"text":{"format":{"name":"cleanup_suggestions","schema":)"
      R"({"additionalProperties":false,"properties":{"suggestions":{"items":{"additionalProperties":false,)"
      R"("properties":{"action":{"enum":["move","rename","stash"],"type":"string"},"file_indices":{"items":)"
      R"({"minimum":0,"type":"integer"},"maxItems":8,"minItems":1,"type":"array"},"kind":{"type":"string"},)"
      R"("reason":{"type":"string"},"suggested_folder":{"type":["string","null"]},"suggested_name":{"type":)"
      R"(["string","null"]},"title":{"type":"string"},"warning":{"type":["string","null"]}},"required":["kind",)"
      R"("action","title","reason","suggested_name","suggested_folder","warning","file_indices"],"type":"object"},)"
      R"("maxItems":3,"type":"array"}},"required":["suggestions"],"type":"object"},"strict":true,)"
      R"("type":"json_schema"}}})");
}

// A name and a folder that are not UTF-8 reach the service as the page gets them (each such
// byte as \udcXX) and the model's prompt as text with U+FFFD; the file is named by its index.
TEST_F(AiTest, AFileListWithBytesThatAreNotUtf8IsSent) {
  // The CAST stores bytes that are not valid UTF-8 as TEXT, in both the path and the name.
  // created_at is left out and so is NULL, and the extension is empty.
  ASSERT_TRUE(db().execute_batch(
      "INSERT INTO files (path, name, extension, size_bytes, modified_at, indexed_at, source_root, search_tokens) "
      "VALUES (CAST(X'2F772F64FF2F66FF' AS TEXT), CAST(X'66FF' AS TEXT), '', 1, 1, 1, '/w', '')"));
  use_service();
  service_.answer(200, suggestion_set({proposal("[0]")}));
  auto result = ai_cleanup_suggestions(state(), 1);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), 1u);
  // The path comes back from the database byte for byte.
  EXPECT_EQ(result->at(0).files.at(0).path, "/w/d\xFF/f\xFF");
  ASSERT_EQ(service_.seen().size(), 1u);
  EXPECT_TRUE(contains(service_.seen()[0].body, R"("name":"f\udcff","extension":"")")) << service_.seen()[0].body;
  EXPECT_TRUE(contains(service_.seen()[0].body, R"("folder":"/w/d\udcff")")) << service_.seen()[0].body;

  use_openai();
  service_.forget();
  service_.answer(200, openai_reply(suggestion_set({})));
  ASSERT_TRUE(ai_cleanup_suggestions(state(), 1, openai_options()));
  ASSERT_EQ(service_.seen().size(), 1u);
  // input[1] is the user message, whose content holds the file summaries.
  const std::string prompt = json::parse(service_.seen()[0].body)["input"][1]["content"].get<std::string>();
  EXPECT_TRUE(contains(prompt, "\"name\": \"f\uFFFD\"")) << prompt;
  EXPECT_TRUE(contains(prompt, "\"folder\": \"/w/d\uFFFD\"")) << prompt;
}

TEST_F(AiTest, TheLimitIsClampedIntoOneToTwelve) {
  index_files(20);
  use_service();
  Texts usable;
  for (int i = 0; i < 20; ++i) usable.push_back(proposal("[" + std::to_string(i) + "]"));
  // No limit gives 8. Zero, negative values and the smallest int64 give 1, and anything above 12
  // gives 12.
  const std::vector<std::pair<std::optional<std::int64_t>, std::uint64_t>> cases = {
      {nullopt, 8}, {0, 1}, {-5, 1}, {std::numeric_limits<std::int64_t>::min(), 1}, {1, 1}, {12, 12}, {13, 12},
      {100, 12}};
  for (const auto& [limit, n] : cases) {
    EXPECT_EQ(ai_suggestion_count(limit), n);
    service_.forget();
    // The answer always holds 20 usable proposals, one per file, so the number of suggestions
    // returned shows the clamp cutting the answer down to n.
    const Texts ids = suggestion_ids(suggestion_set(usable), limit);
    EXPECT_EQ(ids.size(), n);
    ASSERT_EQ(service_.seen().size(), 1u);
    // The clamped n is also the limit sent to the service.
    EXPECT_TRUE(service_.seen()[0].body.ends_with(",\"limit\":" + std::to_string(n) + "}")) << n;
  }
  // the OpenAI prompt and schema carry the same n
  use_openai();
  service_.forget();
  service_.answer(200, openai_reply(suggestion_set({})));
  ASSERT_TRUE(ai_cleanup_suggestions(state(), 100, openai_options()));
  const json body = json::parse(service_.seen().at(0).body);
  EXPECT_TRUE(body["input"][1]["content"].get<std::string>().starts_with(
      "Review these indexed local files and suggest at most 12 organization actions."));
  EXPECT_EQ(body["text"]["format"]["schema"]["properties"]["suggestions"]["maxItems"], 12);
}

TEST_F(AiTest, IndicesResolveAgainstTheFullList) {
  index_files(200);
  use_service();
  // 200 files give indices 0 to 199. In the first proposal only 150 resolves, and 200, 250 and the
  // largest u64 are dropped.
  service_.answer(200, suggestion_set({proposal("[150,200,250,18446744073709551615]"), proposal("[3,3]"),
                                       proposal("[0,1,2,3,4,5,6,7,8,9]")}));
  const auto result = ai_cleanup_suggestions(state(), nullopt);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), 3u);
  const auto files = all_files();
  EXPECT_EQ((*result)[0].files, std::vector<FileRecord>{files[150]});
  EXPECT_EQ((*result)[0].files[0].path, "/work/p150/f150.pdf");
  // A repeated index stays, so file 3 is listed twice.
  EXPECT_EQ((*result)[1].files, (std::vector<FileRecord>{files[3], files[3]}));
  EXPECT_EQ((*result)[2].files.size(), 10u);  // the service is not bound by the schema's 8

  // the prompt summarises the 80 newest files only
  const json body = json::parse(service_.seen().at(0).body);
  // Only the 80 newest files are summarised, yet index 150 above resolved against the full list of
  // 200.
  ASSERT_EQ(body["files"].size(), 80u);
  for (std::size_t i = 0; i < 80; ++i) {
    EXPECT_EQ(body["files"][i]["index"], i);
    EXPECT_EQ(body["files"][i]["name"], files[i].name);
    EXPECT_EQ(body["files"][i]["folder"], "/work/p" + std::to_string(i));
  }
}

TEST_F(AiTest, DroppedProposalsKeepTheirPositions) {
  index_files(5);
  use_service();
  // With 5 files, [5,99] resolves to no file, and [] names none. Both are dropped.
  const std::string unusable = proposal("[5,99]"), empty = proposal("[]");
  // Each id keeps the proposal's position in the answer, so the dropped first proposal leaves a
  // gap at ai-0.
  EXPECT_EQ(suggestion_ids(suggestion_set({unusable, proposal("[0]"), proposal("[1]")}), nullopt),
            (Texts{"ai-1", "ai-2"}));
  EXPECT_EQ(suggestion_ids(suggestion_set({proposal("[0]"), empty, unusable, proposal("[4]")}), nullopt),
            (Texts{"ai-0", "ai-3"}));
  // The limit of 2 counts the suggestions kept, not answer positions. The unusable proposal at
  // position 0 does not use up a place, so ai-1 and ai-2 come back.
  EXPECT_EQ(suggestion_ids(suggestion_set({unusable, proposal("[0]"), proposal("[1]"), proposal("[2]")}), 2),
            (Texts{"ai-1", "ai-2"}));
  EXPECT_EQ(suggestion_ids(suggestion_set({unusable, empty}), nullopt), Texts{});
  EXPECT_EQ(suggestion_ids(R"({"suggestions":[]})", nullopt), Texts{});
}

TEST_F(AiTest, ProposalsBecomeSuggestionsFieldByField) {
  index_files(3);
  use_service();
  const std::vector<std::pair<std::string, std::string>> actions = {
      {"archive", "stash"}, {"DELETE", "stash"}, {"Stash", "stash"}, {"ReNaMe", "rename"},
      {"move", "move"},     {"copy", "move"},    {"", "move"}};
  Texts proposals;
  for (const auto& [action, _] : actions) proposals.push_back(proposal("[2]", action, "Duplicates"));
  // The fields may come in any order. Title, reason, name and folder are passed on untrimmed.
  proposals.push_back(R"({"file_indices":[1],"warning":"w","suggested_folder":" /x ","suggested_name":" N.pdf ",)"
                      R"("reason":" why ","title":"  Title  ","action":"rename","kind":"Old files"})");
  service_.answer(200, suggestion_set(proposals));
  const auto result = ai_cleanup_suggestions(state(), 12);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), actions.size() + 1);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ((*result)[i].action, actions[i].second) << actions[i].first;
    EXPECT_EQ((*result)[i].kind, "AI: Duplicates");
  }
  // Its id is ai-7 because it is the eighth proposal, and the limit of 12 keeps all eight.
  const CleanupSuggestion expected{"ai-7",  "AI: Old files", "rename", "  Title  ", " why ", " N.pdf ",
                                   " /x ", "w",             {all_files()[1]}};
  EXPECT_EQ(result->back(), expected);
}

TEST_F(AiTest, ServiceFailureTexts) {
  index_files(2);
  use_service();
  env_.app_token.set(kToken);
  struct Case {
    int status;
    std::string body;
    std::string interpret_text;  // whole text, or the start when it ends in "..."
    // An empty cleanup_text means the cleanup command must fail with the same text as the
    // interpretation.
    std::string cleanup_text;
  };
  const std::vector<Case> cases = {
      {429, "slow down\nplease ", "AI request failed with 429 Too Many Requests: slow down\nplease ", ""},
      {500, "", "AI request failed with 500 Internal Server Error: ", ""},
      {599, "odd", "AI request failed with 599 (unknown status): odd", ""},
      {404, "\xFF", "AI request failed with 404 Not Found: \xEF\xBF\xBD", ""},
      // a long body is quoted by its start, cut before a character it would split
      {503, "a" + repeated("\u00e9", 1000), "AI request failed with 503 Service Unavailable: a" + repeated("\u00e9", 249) + "\u2026", ""},
      {500, std::string(kMaxQuotedErrorBodyBytes, 'x'),
       "AI request failed with 500 Internal Server Error: " + std::string(kMaxQuotedErrorBodyBytes, 'x'), ""},
      {200, "not json", "Could not read Veltrin AI response: expected ident at line 1 column 1", ""},
      {200, "{}", "Could not read Veltrin AI response: missing field `extensions` at line 1 column 2",
       "Could not read Veltrin AI response: missing field `suggestions` at line 1 column 2"},
      {200, R"({"extensions":[],"suggestions":[]} x)",
       "Could not read Veltrin AI response: trailing characters at line 1 column 36", ""},
      {200, R"({"extensions":[],"extensions":[]})",
       "Could not read Veltrin AI response: duplicate field `extensions` at line 1 column 29",
       "Could not read Veltrin AI response: missing field `suggestions` at line 1 column 33"},
      {200, suggestion_set({proposal("[0,-1]")}), "",
       "Could not read Veltrin AI response: invalid value: integer `-1`, expected u64 at line 1 column 150"},
      {200, R"({"suggestions":[{"kind":"k"}]})", "",
       "Could not read Veltrin AI response: missing field `action` at line 1 column 28"},
      {200, R"({"suggestions":{}})", "",
       "Could not read Veltrin AI response: invalid type: map, expected a sequence at line 1 column 17"},
      {200, R"({"suggestions":[7]})", "",
       "Could not read Veltrin AI response: invalid type: integer `7`, expected struct AiSuggestion at line 1 column "
       "17"},
      {200, "[]", "Could not read Veltrin AI response: invalid length 0, expected struct SearchInterpretation with 3 "
                  "elements at line 1 column 2",
       "Could not read Veltrin AI response: invalid length 0, expected struct AiSuggestionSet with 1 element at line "
       "1 column 2"},
  };
  for (const auto& c : cases) {
    // The reply is sent as text/plain, so the checks also show the body is read whatever its
    // content type.
    service_.answer(c.status, c.body, "text/plain");
    const auto interpretation = ai_interpret_search("plans");
    ASSERT_FALSE(interpretation) << c.body;
    // An empty interpret_text means only that the interpretation fails, not how.
    if (!c.interpret_text.empty()) {
      EXPECT_EQ(interpretation.error(), c.interpret_text);
    }
    const auto suggestions = ai_cleanup_suggestions(state(), nullopt);
    ASSERT_FALSE(suggestions) << c.body;
    // a failure of the exchange reads the same for both commands
    const std::string& cleanup_text = c.cleanup_text.empty() ? c.interpret_text : c.cleanup_text;
    EXPECT_EQ(suggestions.error(), cleanup_text);
    // The bearer token never shows up in the interpretation's error text.
    EXPECT_EQ(interpretation.error().find(kToken), std::string::npos);
  }
}

TEST_F(AiTest, OpenAiFailureTexts) {
  index_files(2);
  use_openai();
  struct Case {
    int status;
    std::string body;
    std::string interpret_text;
    std::string cleanup_text;
  };
  const std::vector<Case> cases = {
      {429, "{\"error\":\"rate\"}", "AI request failed with 429 Too Many Requests: {\"error\":\"rate\"}", ""},
      {500, "", "AI request failed with 500 Internal Server Error: ", ""},
      {200, "<html>", "Could not read OpenAI response: ...", ""},
      {200, R"({"output":[{"content":[{"type":"refusal","refusal":"no"}]}]})",
       "OpenAI response did not include text output.", ""},
      {200, R"({"id":"r"})", "OpenAI response did not include text output.", ""},
      {200, R"({"output_text":""})", "Could not parse AI search interpretation: EOF while parsing a value at line 1 column 0",
       "Could not parse AI suggestions: EOF while parsing a value at line 1 column 0"},
      {200, openai_reply(R"({"extensions":[],"suggestions":[]} {})"),
       "Could not parse AI search interpretation: trailing characters at line 1 column 36",
       "Could not parse AI suggestions: trailing characters at line 1 column 36"},
      {200, openai_reply(R"({"suggestions":[],"suggestions":[],"extensions":[],"extensions":[]})"),
       "Could not parse AI search interpretation: duplicate field `extensions` at line 1 column 63",
       "Could not parse AI suggestions: duplicate field `suggestions` at line 1 column 31"},
      {200, openai_reply(R"({"keywords":3})"),
       "Could not parse AI search interpretation: invalid type: integer `3`, expected a string at line 1 column 13",
       "Could not parse AI suggestions: missing field `suggestions` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    service_.answer(c.status, c.body);
    const auto interpretation = ai_interpret_search("plans", openai_options());
    const auto suggestions = ai_cleanup_suggestions(state(), nullopt, openai_options());
    ASSERT_FALSE(interpretation) << c.body;
    ASSERT_FALSE(suggestions) << c.body;
    const std::string& cleanup_text = c.cleanup_text.empty() ? c.interpret_text : c.cleanup_text;
    for (const auto& [got, want] : {std::pair{interpretation.error(), c.interpret_text},
                                    std::pair{suggestions.error(), cleanup_text}}) {
      if (want.ends_with("...")) {
        // A want ending in "..." is a prefix that must be followed by at least one more character.
        EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 3)) && got.size() > want.size()) << got;
      } else {
        EXPECT_EQ(got, want);
      }
      EXPECT_EQ(got.find(kKey), std::string::npos);
    }
  }

  // without a key nothing is sent at all
  service_.forget();
  // A blank key counts as no key, and neither command sends anything.
  env_.api_key.set(" ");
  EXPECT_EQ(ai_interpret_search("plans", openai_options()).error(), "AI assistance is not available right now.");
  EXPECT_EQ(ai_cleanup_suggestions(state(), 2, openai_options()).error(), "AI assistance is not available right now.");
  // The command's error arrives as a JSON string.
  EXPECT_EQ(test_support::invoke(app, "ai_interpret_search", R"({"description":"x"})").json,
            R"("AI assistance is not available right now.")");
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(AiTest, TransportFailures) {
  index_files(1);
  env_.app_token.set(kToken);
  const auto reach_service = [&](const std::string& base_url, AiExchangeOptions options = {}) {
    env_.base_url.set(base_url);
    const auto result = ai_interpret_search("plans", options);
    EXPECT_FALSE(result);
    return result ? std::string() : result.error();
  };
  const auto starts = [](const std::string& text, const std::string& start) {
    EXPECT_TRUE(text.starts_with(start) && text.size() > start.size()) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  };
  // A port that was just listened on and then closed, so a connection to it is refused.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::closed_port());

  starts(reach_service(closed), "Could not reach Veltrin AI: ");
  // A base with no scheme fails with the client's own URL error.
  EXPECT_EQ(reach_service("ai.example/prod"), "Could not reach Veltrin AI: invalid URL: Bad scheme");
  starts(reach_service("file:///etc"), "Could not reach Veltrin AI: ");

  // a token that would end the header line is refused before anything is sent
  env_.app_token.set("tok\r\nX-Injected: 1");
  use_service();
  EXPECT_EQ(reach_service(service_.url()), "Could not reach Veltrin AI: the bearer token is not a valid header value");
  EXPECT_TRUE(service_.seen().empty());
  env_.app_token.set(kToken);

  // a server that never answers: the exchange's time-out ends the wait
  test_support::SilentListener silent;
  // An empty URL in the options leaves the target to the base URL from the environment, and only
  // the 300 ms time-out is set here.
  const std::string timed_out = reach_service(silent.url(), {"", std::chrono::milliseconds(300)});
  starts(timed_out, "Could not reach Veltrin AI: ");
  EXPECT_NE(timed_out.find("timed out"), std::string::npos) << timed_out;

  use_openai();
  // The OpenAI back end uses its own "Could not reach OpenAI" prefix for the same transport
  // failures.
  starts(ai_cleanup_suggestions(state(), 1, {closed + "/v1/responses", kAiTimeout}).error(), "Could not reach OpenAI: ");
  const auto openai_timeout = ai_interpret_search("x", {silent.url() + "/v1/responses", std::chrono::milliseconds(300)});
  starts(openai_timeout.error(), "Could not reach OpenAI: ");
}

TEST_F(AiTest, CertificatesAreChecked) {
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  StandIn tls(cert, key);
  tls.answer(200, R"({"extensions":["pdf"]})");
  env_.base_url.set(tls.https_url("/prod"));
  const auto self_signed = ai_interpret_search("plans");
  ASSERT_FALSE(self_signed);
  EXPECT_TRUE(self_signed.error().starts_with("Could not reach Veltrin AI: ")) << self_signed.error();
  EXPECT_NE(self_signed.error().find("certificate"), std::string::npos) << self_signed.error();
  EXPECT_TRUE(tls.seen().empty());

  // plain HTTP where TLS is expected fails the handshake
  use_service();
  env_.base_url.set(service_.https_url("/prod"));
  EXPECT_TRUE(ai_interpret_search("plans").error().starts_with("Could not reach Veltrin AI: "));
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(AiTest, ABodyCutShortAfterTheStatus) {
  index_files(1);
  use_service();
  const auto cut_short = [&](int status) {
    service_.answer_with([status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      // The provider promises 100 bytes, writes 8 and returns false, which ends the body early.
      res.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("{\"extens", 8);
        return false;  // closes the connection with 92 bytes missing
      });
    });
  };
  cut_short(503);
  // A failure status whose body was cut short gives this fixed text, with the status still quoted.
  EXPECT_EQ(ai_interpret_search("plans").error(),
            "AI request failed with 503 Service Unavailable: OpenAI did not return an error body.");
  cut_short(200);
  const std::string text = ai_cleanup_suggestions(state(), 1).error();
  // 36 is the length of the "Could not read Veltrin AI response: " prefix, so some detail must
  // follow it.
  EXPECT_TRUE(text.starts_with("Could not read Veltrin AI response: ") && text.size() > 36) << text;
  use_openai();
  EXPECT_TRUE(ai_interpret_search("plans", openai_options()).error().starts_with("Could not read OpenAI response: "));
}

TEST_F(AiTest, OnlyAFinishedFinalHeadIsAResponse) {
  index_files(1);
  using Then = test_support::RawStandIn::Then;
  struct Case {
    std::string reply;
    Then then;
    std::string text;  // after "Could not reach {backend}: " when it ends in "...", else whole
  };
  // A header line of 400 << 10 = 409,600 bytes of 'h'.
  const std::string big_header = "X-Big: " + std::string(400 << 10, 'h') + "\r\n";
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\n", Then::Stall, "..."},
      {"HTTP/1.1 200 OK\r\n", Then::Close, "..."},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", Then::Close, "..."},
      {"HTTP/1.1 429 Too Many Requests\r\n", Then::Stall, "..."},
      {"HTTP/1.1 200 OK\r\n" + big_header + "\r\n{}", Then::Close, "..."},
      {"HTTP/1.1 199 Wait\r\n\r\n", Then::Close, "..."},
      {"HTTP/1.1 100 Continue\r\n\r\n", Then::Stall, "..."},
      // a finished final head is a response, whatever follows it
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 429 Too Many Requests\r\nContent-Length: 4\r\n\r\nbusy", Then::Close,
       "AI request failed with 429 Too Many Requests: busy"},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 9\r\n\r\nbu", Then::Close,
       "AI request failed with 503 Service Unavailable: OpenAI did not return an error body."},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"ext", Then::Stall, "Could not read {backend} response: ..."},
  };
  const auto expect_text = [](const std::string& got, const std::string& backend, std::string want) {
    // A bare "..." means the "Could not reach" prefix with some detail after it.
    if (want == "...") want = "Could not reach " + backend + ": ...";
    // 9 is the length of "{backend}".
    if (const auto at = want.find("{backend}"); at != std::string::npos) want.replace(at, 9, backend);
    if (want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 3)) && got.size() > want.size()) << got;
    } else {
      EXPECT_EQ(got, want);
    }
  };
  const std::chrono::milliseconds timeout(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 60));
    test_support::RawStandIn raw(c.reply, c.then);
    env_.base_url.set(raw.url("/prod"));
    expect_text(ai_interpret_search("plans", {"", timeout}).error(), "Veltrin AI", c.text);
    // use_openai empties the base URL, and the next pass sets it again to its own RawStandIn.
    use_openai();
    // The same raw reply is checked again through the OpenAI back end, with the same 300 ms
    // time-out.
    expect_text(ai_cleanup_suggestions(state(), 1, {raw.url("/v1/responses"), timeout}).error(), "OpenAI", c.text);
  }
}

TEST_F(AiTest, OpenAiRepliesAreReadWithBoundedDepthAndShortQuotes) {
  index_files(1);
  use_openai();
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string answer = json{{"extensions", json::array()}}.dump();
  // the reply object is one level: 127 more are taken, 128 more are not
  service_.answer(200, R"({"pad":)" + nested(127) + R"(,"output_text":)" + json(answer).dump() + "}");
  EXPECT_TRUE(ai_interpret_search("plans", openai_options()));
  service_.answer(200, R"({"pad":)" + nested(128) + R"(,"output_text":)" + json(answer).dump() + "}");
  EXPECT_EQ(ai_interpret_search("plans", openai_options()).error(),
            "Could not read OpenAI response: recursion limit exceeded");
  // A reply of exactly kMaxAiResponseBytes opening brackets fails on depth, not on size.
  service_.answer(200, std::string(kMaxAiResponseBytes, '['));
  EXPECT_EQ(ai_interpret_search("plans", openai_options()).error(),
            "Could not read OpenAI response: recursion limit exceeded");

  // a bad token of a megabyte is quoted by its start only
  const std::string long_text(1 << 20, 'a');
  struct Case {
    std::string reply;
    std::string quoted;  // what the error text quotes of the token
  };
  // A bad token is quoted as its first 32 characters (the opening quote and 31 letters) followed
  // by "...".
  const std::string quoted_text = "'\"" + std::string(31, 'a') + "...'";
  const std::vector<Case> cases = {
      {R"({"output_text":")" + long_text, quoted_text},
      {R"({"output_text":")" + long_text + "\x01\"}", quoted_text},
      {R"({"output_text":1)" + std::string(1 << 20, '0') + "e9}", "'1" + std::string(31, '0') + "...'"},
      // the excerpt ends before a character it would cut
      {"[\"" + std::string(30, 'a') + "\xCE\xA9" + long_text, "'\"" + std::string(30, 'a') + "...'"},
      {R"({"output_text":"ab)", "'\"ab'"},
  };
  for (const auto& c : cases) {
    service_.answer(200, c.reply);
    const std::string text = ai_interpret_search("plans", openai_options()).error();
    EXPECT_TRUE(text.starts_with("Could not read OpenAI response: ")) << text.substr(0, 200);
    EXPECT_NE(text.find(c.quoted), std::string::npos) << text.substr(0, 200);
    // Even a reply of a megabyte yields an error text under 300 bytes.
    EXPECT_LT(text.size(), 300u) << text.substr(0, 300);
  }
}

// libcurl's entry points with one option refused; every other option goes to the library.
struct RefusingCurl {
  // The state is shared between the test and setopt: the real functions, the option to refuse and
  // its code, and every option set so far.
  static inline const CurlApi* real = nullptr;
  static inline std::optional<CURLoption> refused;
  static inline CURLcode refusal = CURLE_OK;
  static inline std::vector<CURLoption> seen;

  static CURLcode setopt(CURL* handle, CURLoption option, ...) {
    seen.push_back(option);
    if (option == refused) return refusal;
    va_list args;
    va_start(args, option);
    CURLcode code;
    // libcurl option numbers encode the argument type by range. Below OBJECTPOINT the argument is
    // a long, then an object pointer, then a function pointer, then curl_off_t, and from BLOB on a
    // pointer again. The argument is read with that type and passed on.
    if (option < CURLOPTTYPE_OBJECTPOINT) code = real->easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) code = real->easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T) code = real->easy_setopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB) code = real->easy_setopt(handle, option, va_arg(args, curl_off_t));
    else code = real->easy_setopt(handle, option, va_arg(args, void*));
    va_end(args);
    return code;
  }
};

TEST_F(AiTest, ARefusedClientOptionFailsTheRequest) {
  index_files(1);
  use_service();
  service_.answer(200, R"({"extensions":[]})");
  RefusingCurl::real = curl_api();
  ASSERT_NE(RefusingCurl::real, nullptr);
  // A copy of the real entry table with only easy_setopt replaced.
  CurlApi refusing = *RefusingCurl::real;
  refusing.easy_setopt = RefusingCurl::setopt;
  const AiExchangeOptions options{"", kAiTimeout, &refusing};

  RefusingCurl::refused.reset();
  ASSERT_TRUE(ai_interpret_search("plans", options));
  // All the options one normal request sets, recorded by the run above.
  const std::vector<CURLoption> all = RefusingCurl::seen;
  ASSERT_NE(std::find(all.begin(), all.end(), CURLOPT_PROTOCOLS_STR), all.end());
  service_.forget();

  // each option refused in turn: nothing is sent
  const std::string bad = curl_api()->easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT);
  RefusingCurl::refusal = CURLE_BAD_FUNCTION_ARGUMENT;
  // Each refused option stops the request before anything is sent. Refusing the protocol limit
  // gets its own wording.
  for (const CURLoption option : all) {
    RefusingCurl::refused = option;
    const std::string want = option == CURLOPT_PROTOCOLS_STR
                                 ? "the HTTP client cannot limit requests to http and https: " + bad
                                 : "the request could not be set up: " + bad;
    EXPECT_EQ(ai_interpret_search("plans", options).error(), "Could not reach Veltrin AI: " + want) << option;
  }
  EXPECT_TRUE(service_.seen().empty());

  // a libcurl older than the protocol limit: the request fails rather than go out unlimited
  RefusingCurl::refused = CURLOPT_PROTOCOLS_STR;
  // CURLE_UNKNOWN_OPTION on the protocol limit gives the wording for a libcurl too old to have it.
  // The request still fails rather than go out without the limit.
  RefusingCurl::refusal = CURLE_UNKNOWN_OPTION;
  const std::string old = "the HTTP client cannot limit requests to http and https (libcurl 7.85 or newer is needed): " +
                          std::string(curl_api()->easy_strerror(CURLE_UNKNOWN_OPTION));
  EXPECT_EQ(ai_interpret_search("plans", options).error(), "Could not reach Veltrin AI: " + old);
  use_openai();
  // The OpenAI back end fails the same way and sends nothing.
  EXPECT_EQ(ai_cleanup_suggestions(state(), 1, {service_.url("/v1/responses"), kAiTimeout, &refusing}).error(),
            "Could not reach OpenAI: " + old);
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(AiTest, TheStateLockIsFreeDuringTheExchange) {
  index_files(3);
  use_service();
  std::vector<bool> lock_was_free;
  service_.answer_with([&](const httplib::Request&, httplib::Response& res) {
    std::mutex& mutex = AppStateTestAccess::mutex(state());
    const bool free = mutex.try_lock();
    if (free) mutex.unlock();
    lock_was_free.push_back(free);
    // One answer serves both commands, since it carries both extensions and suggestions.
    res.set_content(R"({"extensions":[],"suggestions":[)" + proposal("[0]") + "]}", "application/json");
  });
  ASSERT_TRUE(test_support::invoke(app, "ai_cleanup_suggestions").ok);
  ASSERT_TRUE(test_support::invoke(app, "ai_interpret_search", R"({"description":"x"})").ok);
  EXPECT_EQ(lock_was_free, (std::vector<bool>{true, true}));
}

TEST_F(AiTest, InvokeToolAnswersThroughTheStandIn) {
  index_two_files();
  use_service();
  env_.app_token.set(kToken);
  const auto run = [&](const std::string& command, const std::string& args) {
    // Runs the invoke tool as its own process on the fixture's data folder, with standard error
    // joined to the captured output.
    const std::string line = std::string(VELTRIN_INVOKE) + " --data-dir '" + (dir / "data").string() + "' " +
                             command + " '" + args + "' 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = pclose(pipe);
    // Nothing the tool prints may contain the token.
    EXPECT_EQ(out.find(kToken), std::string::npos);
    return std::pair{WEXITSTATUS(status), out};
  };
  service_.answer(200, R"({"keywords":"plan","extensions":[".DWG"],"rough_time":"today"})");
  // Exit status 0, and the command's JSON on one line followed by a newline.
  EXPECT_EQ(run("ai_interpret_search", R"({"description":"drawings today"})"),
            (std::pair{0, std::string(R"({"keywords":"plan","extensions":["dwg"],"rough_time":"today"})") + "\n"}));
  // With 2 files, [9] resolves to nothing and is dropped, so the first suggestion printed is ai-1.
  service_.answer(200, suggestion_set({proposal("[9]"), proposal("[0]", "rename", "Names")}));
  const auto [status, out] = run("ai_cleanup_suggestions", R"({"limit":null})");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.starts_with(R"([{"id":"ai-1","kind":"AI: Names","action":"rename",)")) << out;
  service_.answer(429, "busy");
  // An empty argument object means no limit. A failed command exits with 1 and prints its error as
  // a JSON string.
  EXPECT_EQ(run("ai_cleanup_suggestions", "{}"),
            (std::pair{1, std::string(R"("AI request failed with 429 Too Many Requests: busy")") + "\n"}));
  // Three requests reached the service, and the first one carried the token.
  EXPECT_EQ(service_.seen().size(), 3u);
  EXPECT_EQ(service_.seen()[0].header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(AiTest, LimitArgumentIsReadAsAnOptionalInteger) {
  index_files(1);
  use_service();
  service_.answer(200, R"({"suggestions":[]})");
  // A limit of 1.5 is refused when the arguments are read, with the reader's wording.
  EXPECT_EQ(test_support::invoke(app, "ai_cleanup_suggestions", R"({"limit":1.5})").json,
            R"("invalid args `limit` for command `ai_cleanup_suggestions`: invalid type: floating point `1.5`, )"
            R"(expected i64")");
  EXPECT_EQ(test_support::invoke(app, "ai_interpret_search", "{}").json,
            R"("invalid args `description` for command `ai_interpret_search`: command ai_interpret_search missing )"
            R"(required key description")");
  // Neither badly formed call reached the service.
  EXPECT_TRUE(service_.seen().empty());
  EXPECT_EQ(test_support::invoke(app, "ai_cleanup_suggestions", R"({"limit":null})").json, "[]");
  ASSERT_EQ(service_.seen().size(), 1u);
  // A null limit is read as no limit, which gives the default 8.
  EXPECT_TRUE(service_.seen()[0].body.ends_with(R"("limit":8})"));
}

TEST_F(AiTest, BodiesBeyondTheLimitAreNotRead) {
  index_files(1);
  const std::string too_large = "the response body is larger than 4 MiB, the most Veltrin reads";
  struct Case {
    std::string head;
    std::optional<std::size_t> body_bytes;  // none: the body never ends
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", nullopt},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 209715200\r\n\r\n", std::size_t{200} << 20},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n", kMaxAiResponseBytes + 1},
  };
  // The 20 s time-out is long enough that the size limit, not the time-out, ends each exchange.
  const std::chrono::milliseconds timeout(20'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 40));
    // The body is sent in 64 KiB chunks of blanks.
    test_support::StreamingStandIn stand_in(c.head, std::string(64 << 10, ' '), c.body_bytes);
    env_.base_url.set(stand_in.url("/prod"));
    EXPECT_EQ(ai_interpret_search("plans", {"", timeout}).error(), "Could not reach Veltrin AI: " + too_large);
    use_openai();
    EXPECT_EQ(ai_cleanup_suggestions(state(), 1, {stand_in.url("/v1/responses"), timeout}).error(),
              "Could not reach OpenAI: " + too_large);
  }
  // a body of exactly the limit is read
  use_service();
  const std::string answer = R"({"extensions":["pdf"]})";
  // The answer padded with blanks to exactly kMaxAiResponseBytes is read and parsed.
  service_.answer(200, answer + std::string(kMaxAiResponseBytes - answer.size(), ' '));
  const auto at_limit = ai_interpret_search("plans");
  ASSERT_TRUE(at_limit) << at_limit.error().substr(0, 200);
  EXPECT_EQ(at_limit->extensions, Texts{"pdf"});
}

TEST_F(AiTest, ASuggestionNamesABoundedNumberOfFiles) {
  index_files(200);
  use_service();
  // substr(1) drops the "[" of index_range, giving "[999,...,999,0,1,...,149]" with 150 indices
  // past the list first.
  const std::string past_the_list_first = "[" + repeated("999,", 150) + index_range(0, 149).substr(1);
  service_.answer(200, suggestion_set({proposal(two_million_zeros()), proposal(index_range(0, 149)),
                                       proposal(past_the_list_first), proposal("[7,7,3]")}));
  const auto result = ai_cleanup_suggestions(state(), nullopt);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), 4u);
  const auto files = all_files();
  const std::vector<FileRecord> first_hundred(files.begin(), files.begin() + kMaxAiSuggestionFiles);
  // Two million zeros give kMaxAiSuggestionFiles copies of file 0.
  EXPECT_EQ((*result)[0].files, std::vector<FileRecord>(kMaxAiSuggestionFiles, files[0]));
  EXPECT_EQ((*result)[1].files, first_hundred);
  // The 999 entries resolve to no file and use up no place, so the first kMaxAiSuggestionFiles
  // valid indices fill the list.
  EXPECT_EQ((*result)[2].files, first_hundred);  // indices past the list take no place
  EXPECT_EQ((*result)[3].files, (std::vector<FileRecord>{files[7], files[7], files[3]}));
}

// An allocation that fails inside a command (here, reading an answer of two million
// indices in a small address space) is that command's error, and the process lives on.
TEST_F(AiTest, UnderAMemoryLimitTheCommandAnswersAndTheProcessLives) {
  // Under AddressSanitizer no address-space limit leaves room for its shadow memory, so the test
  // is skipped.
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than any limit";
  index_files(1);
  use_service();
  const auto run = [&](std::size_t address_space) {
    // prlimit runs the invoke tool with its address space capped at the given number of bytes.
    const std::string line = "prlimit --as=" + std::to_string(address_space) + " " + VELTRIN_INVOKE +
                             " --data-dir '" + (dir / "data").string() + "' ai_cleanup_suggestions '{}' 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    return std::pair{pclose(pipe), out};
  };
  // A run counts only when the process exited by itself with status 0.
  const auto ran = [](const std::pair<int, std::string>& r) { return WIFEXITED(r.first) && WEXITSTATUS(r.first) == 0; };

  // the least address space in which a small answer is read, to 16 MiB
  service_.answer(200, suggestion_set({proposal("[0]")}));
  constexpr std::size_t kStep = std::size_t{16} << 20;
  std::size_t too_small = kStep, enough = std::size_t{8} << 30;
  ASSERT_TRUE(ran(run(enough))) << run(enough).second;
  // Bisection that keeps too_small below the working size and enough at or above it. It stops when
  // they are within 16 MiB. The first middle point is 16 MiB + (8 GiB - 16 MiB) / 2, about 4 GiB.
  while (enough - too_small > kStep) {
    const std::size_t middle = too_small + (enough - too_small) / 2;
    (ran(run(middle)) ? enough : too_small) = middle;
  }

  service_.answer(200, suggestion_set({proposal(two_million_zeros())}));
  // 64 MiB above the least space that works: enough for the process, but too little to read two
  // million indices.
  const auto [status, out] = run(enough + 4 * kStep);
  // Ending by a signal, for example on an allocation failure that was not caught, fails here.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The command reports the failed allocation as its own error on one line and exits with 1.
  EXPECT_EQ(out, "\"There was not enough memory to finish ai_cleanup_suggestions.\"\n");
}

}  // namespace
}  // namespace veltrin
