// Sends many generated and mutated payloads to every command and checks that each
// answer is one reply or one error string, and that the database stays sound.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/ai_cleanup.h"
#include "ai/interpret_search.h"
#include "ai_stand_in.h"
#include "cleanup/action_history.h"
#include "cleanup_support.h"
#include "file_index/file_store.h"
#include "records/free_json.h"
#include "records/json_write.h"
#include "store/rows.h"
#include "test_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// An answer read as the bridge reads the page's requests: the bytes of a path that are not
// UTF-8 come as lone surrogates, which nlohmann's own parser refuses.
json read_answer(const std::string& text) {
  FreeJson read = read_free_json(text);
  if (read.fault != FreeJsonFault::kNone) throw std::runtime_error(read.error);
  return std::move(read.value);
}

class Generator {
 public:
  explicit Generator(std::vector<std::string> texts, std::uint64_t seed = 20261213)
      : rng_(seed), texts_(std::move(texts)) {}

  const std::string& text() { return texts_[pick(texts_.size())]; }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  json scalar() {
    switch (pick(9)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: {
        static const std::int64_t ints[] = {0, 1, -1, 5, 120, 501, std::numeric_limits<std::int64_t>::max(),
                                            std::numeric_limits<std::int64_t>::min()};
        return ints[pick(std::size(ints))];
      }
      case 3: {
        static const std::uint64_t uints[] = {9223372036854775808ULL, std::numeric_limits<std::uint64_t>::max()};
        return uints[pick(2)];
      }
      case 4: {
        static const double floats[] = {1.0, -0.0, 1.5, 1e300, -1e18, 3.0};
        return floats[pick(std::size(floats))];
      }
      default: return texts_[pick(texts_.size())];
    }
  }

  std::string key() {
    static const char* const keys[] = {
        "path", "id", "limit", "request", "suggestion", "remark", "description", "parentPath", "keywords",
        "extensions", "extension", "folder_path", "rough_time", "date_from", "date_to", "kind", "action", "title",
        "reason", "suggested_name", "suggested_folder", "warning", "files", "name", "size_bytes", "indexed_at",
        "source_root", "created_at", "modified_at", "Limit", ""};
    return keys[pick(std::size(keys))];
  }

  json value(int depth) {
    if (depth <= 0) return scalar();
    switch (pick(4)) {
      case 0: {
        json a = json::array();
        for (std::size_t i = pick(11); i > 0; --i) a.push_back(value(depth - 1));
        return a;
      }
      case 1: {
        json o = json::object();
        for (std::size_t i = pick(10); i > 0; --i) o[key()] = value(depth - 1);
        return o;
      }
      default: return scalar();
    }
  }

  // Replaces, removes or wraps one value somewhere in a valid payload.
  void mutate(json& v, int depth = 0) {
    if (v.is_object() && !v.empty() && depth < 4) {
      auto it = std::next(v.begin(), static_cast<std::ptrdiff_t>(pick(v.size())));
      switch (pick(4)) {
        case 0: v.erase(it); return;
        case 1: *it = value(2); return;
        default: mutate(*it, depth + 1); return;
      }
    }
    if (v.is_array() && !v.empty() && depth < 4) {
      switch (pick(3)) {
        case 0: v.erase(v.begin() + static_cast<std::ptrdiff_t>(pick(v.size()))); return;
        default: mutate(v[pick(v.size())], depth + 1); return;
      }
    }
    v = pick(3) == 0 ? json::array({v}) : value(2);
  }

  std::vector<std::uint8_t> bytes() {
    std::vector<std::uint8_t> out(pick(64));
    for (auto& b : out) b = static_cast<std::uint8_t>(pick(256));
    return out;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> texts_;
};

bool moves_files(std::string_view command) {
  return command == "execute_cleanup_suggestion" || command == "revert_organization_action";
}

json deep(int levels) {
  json v = "bottom";
  for (int i = 0; i < levels; ++i) v = json::array({std::move(v)});
  return v;
}

class Robustness : public test_support::AppFixture {
 protected:
  void SetUp() override {
    // Everything a command might touch stays inside the temporary folder.
    old_cwd_ = fs::current_path();
    fs::current_path(dir.path());
    const fs::path stub = dir / "bin" / "gdbus";
    test_support::write_file(stub, "#!/bin/sh\nexit 0\n");
    fs::permissions(stub, fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((dir / "bin").string() + ":" + old_path_).c_str(), 1);
    AppFixture::SetUp();
    root_ = dir / "root";
    for (const char* f : {"a/report.pdf", "a/b/notes.txt", "big.iso", ".hidden/x.pdf", "c/d/e/photo.JPG"})
      test_support::write_file(root_ / f, std::string(100, 'x'));
    ASSERT_TRUE(test_support::invoke_payload(app, "add_scan_root", json{{"path", root_.string()}}).ok);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::current_path(old_cwd_);
  }

  std::vector<std::string> texts() const {
    return {"", "pdf", "PDF", "today", "last week", "report notes", "a", "..", "../x", "/", "\\", "C:\\Work",
            root_.string(), (root_ / "a").string(), (root_ / "a/report.pdf").string(), "/nonexistent/veltrin/x",
            "move", "rename", "stash", "ΟΔΟΣ", std::string(5000, 'k'), std::string("nul\0byte", 8),
            "\xFF\xFE invalid", "-1", "1e3"};
  }

  // One payload that every command can read: each takes its own keys from it.
  json valid_payload() const {
    const json file = {{"id", 1},         {"path", (root_ / "a/report.pdf").string()},
                       {"name", "report.pdf"}, {"extension", "pdf"},
                       {"size_bytes", 100}, {"created_at", nullptr},
                       {"modified_at", 1}, {"indexed_at", 1},
                       {"source_root", root_.string()}};
    const json request = {{"keywords", "report"}, {"description", ""},  {"extensions", {"pdf"}},
                          {"folder_path", ""},    {"rough_time", "any"}, {"limit", 50}};
    const json suggestion = {{"id", "s"},     {"kind", "k"},           {"action", "review"},
                             {"title", "t"},  {"reason", "r"},         {"suggested_name", nullptr},
                             {"suggested_folder", nullptr}, {"warning", nullptr}, {"files", {file}}};
    return {{"path", root_.string()}, {"id", 1},          {"limit", 10},           {"request", request},
            {"suggestion", suggestion}, {"remark", "r"}, {"description", "pdf"}, {"parentPath", nullptr}};
  }

  void check(const std::string& command, Payload payload) {
    const InvokeAnswer answer = test_support::invoke_payload(app, command, std::move(payload));
    ++(answer.ok ? replies_ : rejections_);
    json parsed;
    ASSERT_NO_THROW(parsed = read_answer(answer.json)) << command << ": " << answer.json;
    if (!answer.ok) {
      ASSERT_TRUE(parsed.is_string()) << command << ": " << answer.json;
    }
  }

  // Every row of every table and every file under the root, as one text.
  std::string snapshot() {
    std::string out;
    for (const char* table : {"scan_roots", "files", "organization_actions", "organization_action_files"}) {
      auto rows = db().prepare(std::string("SELECT * FROM ") + table + " ORDER BY id");
      EXPECT_TRUE(rows);
      if (!rows) return out;
      while (*rows->step()) {
        for (int i = 0; i < sqlite3_column_count(rows->handle()); ++i) {
          const auto* text = sqlite3_column_text(rows->handle(), i);
          out += text ? reinterpret_cast<const char*>(text) : "NULL";
          out += '|';
        }
        out += '\n';
      }
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file() && entry.path().extension() != ".sqlite" &&
          entry.path().filename().string().find("sqlite-") == std::string::npos)
        out += entry.path().string() + " " + std::to_string(entry.file_size()) + "\n";
    return out;
  }

  fs::path root_;
  int replies_ = 0, rejections_ = 0;
  fs::path old_cwd_;
  std::string old_path_;
};

TEST_F(Robustness, EveryCommandAnswersEveryPayload) {
  Generator gen(texts());
  // AI commands would go out to the network; the generator keeps to the local ones. The
  // commands that move files run in their own sandbox below.
  std::vector<std::string> commands;
  for (auto name : command_names())
    if (!name.starts_with("ai_") && !moves_files(name)) commands.emplace_back(name);
  ASSERT_FALSE(commands.empty());

  for (const auto& command : commands) {
    check(command, json(nullptr));
    check(command, json::array());
    check(command, deep(5000));
    check(command, json{{"request", deep(5000)}, {"suggestion", deep(5000)}, {"path", deep(5000)}});
    for (int i = 0; i < 150; ++i) check(command, gen.value(3));
    for (int i = 0; i < 150; ++i) {
      json payload = valid_payload();
      gen.mutate(payload);
      if (gen.pick(2)) gen.mutate(payload);
      check(command, payload);
    }
    for (int i = 0; i < 30; ++i) check(command, gen.bytes());
  }

  // the generator must reach the bodies as well as the argument readers
  const int total = replies_ + rejections_;
  EXPECT_GT(replies_, total / 10);
  EXPECT_GT(rejections_, total / 10);

  auto integrity = db().prepare("PRAGMA integrity_check");
  ASSERT_TRUE(integrity);
  ASSERT_TRUE(*integrity->step());
  EXPECT_EQ(*integrity->column_text(0), "ok");
  EXPECT_TRUE(test_support::invoke(app, "list_scan_roots").ok);
  EXPECT_TRUE(fs::exists(root_ / "a/report.pdf") || fs::exists(root_ / "a"));
}

// Answers an AI service could give that no honest one would.
std::vector<std::string> hostile_ai_bodies(Generator& gen) {
  const std::string valid_proposal =
      R"({"kind":"k","action":"move","title":"t","reason":"r","suggested_name":null,"suggested_folder":null,)"
      R"("warning":null,"file_indices":[0]})";
  std::vector<std::string> bodies = {
      "", " ", "null", "[]", "{}", "\xEF\xBB\xBF{}", "{\"extensions\":[]", "{\"extensions\":[]}}",
      std::string(200000, '['), std::string(200000, '{'),
      R"({"extensions":)" + std::string(300, '[') + std::string(300, ']') + "}",
      R"({"suggestions":[)" + std::string(100000, '[') + "]}",
      // written as text: nlohmann writes by recursion, too deep for the sanitizers' stack
      R"({"x":)" + std::string(5000, '[') + R"("bottom")" + std::string(5000, ']') +
          R"(,"extensions":[],"suggestions":[]})",
      "{\"extensions\":[\"\xFF\"],\"suggestions\":[]}", "{\"keywords\":\"\xC3\x28\",\"extensions\":[]}",
      R"({"extensions":["\ud800"]})", R"({"extensions":["\udc00\ud800"]})", "\xFF\xFE\x00\x01",
      R"({"keywords":")" + std::string(8 << 20, 'k') + R"(","extensions":[")" + std::string(1 << 20, 'e') + R"("]})",
      R"({"suggestions":[{"kind":"k","action":"move","title":")" + std::string(4 << 20, 't') +
          R"(","reason":"r","file_indices":[0,0,0]}]})",
      R"({"suggestions":[["k","stash","t","r",null,null,null,[0,1]]]})", R"([[["k","a","t","r",null,null,null,[0]]]])",
      R"(["kw",["pdf"],"today"])", R"(["kw",["pdf"]])", R"(["kw",["pdf"],"today",4])",
  };
  for (const char* index : {"18446744073709551616", "1e400", "-1e400", "-9223372036854775809", "1.0", "0.5",
                            "99999999999999999999999999999", "9223372036854775808", "18446744073709551615", "-1",
                            "-0", "\"0\"", "true", "null"}) {
    const std::string indices = std::string("[") + index + "]";
    bodies.push_back(R"({"suggestions":[{"kind":"k","action":"rename","title":"t","reason":"r","file_indices":)" +
                     indices + "}]}");
    bodies.push_back(R"({"extensions":[],"keywords":)" + std::string(index) + "}");
  }
  // every member of each answer record given each wrong type
  const json wrong[] = {nullptr, true, 0, -1, 1.5, "s", json::array(), json::object(), json::array({json::array()})};
  const json suggestion = json::parse(valid_proposal);
  const json interpretation = {{"keywords", "k"}, {"extensions", {"pdf"}}, {"rough_time", "today"}};
  for (const json& value : wrong) {
    for (const auto& [key, _] : suggestion.items()) {
      json changed = suggestion;
      changed[key] = value;
      bodies.push_back(json{{"suggestions", {changed}}}.dump());
      changed[key] = json::array({value});
      bodies.push_back(json{{"suggestions", {changed}}}.dump());
    }
    for (const auto& [key, _] : interpretation.items()) {
      json changed = interpretation;
      changed[key] = value;
      bodies.push_back(changed.dump());
    }
    bodies.push_back(json{{"suggestions", value}}.dump());
    bodies.push_back(json{{"suggestions", {value}}}.dump());
  }
  for (int i = 0; i < 150; ++i) bodies.push_back(gen.value(4).dump(-1, ' ', false, json::error_handler_t::replace));
  for (int i = 0; i < 150; ++i) {
    json answer = {{"extensions", {"pdf", ".Doc"}}, {"keywords", "k"}, {"suggestions", {suggestion, suggestion}}};
    gen.mutate(answer);
    if (gen.pick(2)) gen.mutate(answer);
    bodies.push_back(answer.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return bodies;
}

TEST_F(Robustness, AiCommandsAnswerHostileServices) {
  ASSERT_TRUE(test_support::invoke(app, "scan_for_search", R"({"request":{}})").ok);
  {
    auto locked = state().lock();
    ASSERT_FALSE(load_all_files(*locked)->empty());
  }
  const std::string before = snapshot();
  test_support::CleanAiEnvironment env;
  test_support::StandIn service;
  Generator gen(texts());
  const auto bodies = hostile_ai_bodies(gen);

  // through the dispatcher, to the service named by the environment
  env.base_url.set(service.url());
  for (const auto& body : bodies) {
    service.answer(gen.pick(8) == 0 ? 500 : 200, body);
    check("ai_interpret_search", json{{"description", "pdf reports"}});
    check("ai_cleanup_suggestions", json{{"limit", static_cast<std::int64_t>(gen.pick(15)) - 1}});
  }
  EXPECT_EQ(service.seen().size(), 2 * bodies.size());

  // the OpenAI road: the bodies as whole replies and as answer texts
  env.base_url.set("");
  env.api_key.set("sk-robustness");
  const AiExchangeOptions openai{service.url("/v1/responses"), kAiTimeout};
  const auto written = [](const std::string& text) {
    EXPECT_TRUE(json::accept(text)) << text.substr(0, 200);
  };
  for (const auto& body : bodies) {
    for (const std::string& reply :
         {body, json{{"output_text", body}}.dump(-1, ' ', false, json::error_handler_t::replace)}) {
      service.answer(200, reply);
      if (auto r = ai_interpret_search("pdf reports", openai)) {
        written(to_json_text(*r, search_interpretation_to_json));
      } else {
        EXPECT_FALSE(r.error().empty());
      }
      if (auto r = ai_cleanup_suggestions(state(), 4, openai)) {
        written(list_to_json_text(*r, cleanup_suggestion_to_json));
      } else {
        EXPECT_FALSE(r.error().empty());
      }
    }
  }

  EXPECT_GT(replies_, 0);
  EXPECT_GT(rejections_, 0);
  EXPECT_EQ(snapshot(), before);
}

// The commands that move files, inside a sandbox folder: whatever they are sent, every file
// that was there at the start stays on disk exactly once, with its bytes, at its starting
// path or at a path the log names (an unfinished copy under its temporary name aside), nothing
// outside the sandbox changes, and reverting every open action brings each file home.
class MovingSandbox : public test_support::AppFixture {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    sandbox_ = dir / "sandbox";
    fs::create_directories(sandbox_);
    fs::current_path(sandbox_);
    AppFixture::SetUp();
    // thousands of logged moves: durability is not what this test looks at
    ASSERT_TRUE(db().execute_batch("PRAGMA synchronous = OFF"));
    test_support::write_file(dir / "guard/keep.txt", "outside");
    const fs::path root = sandbox_ / "root";
    const char* const names[] = {"report final.pdf", "Report (copy).docx", "report v2.txt", "site-plan.dwg",
                                 "Site Plan (1).dwg", "notes.txt", "notes 2024.txt", ".profile", "archive.tar.gz",
                                 "scan 001.pdf", "scan 002.pdf", "ΟΔΟΣ σχέδιο.txt", "plain"};
    int n = 0;
    for (const char* folder : {"a", "a/b", "c/d/e", "f"})
      for (const char* name : names) {
        const fs::path p = root / folder / name;
        test_support::write_file(p, "file " + std::to_string(n++) + " at " + p.string());
        if (n % 3 == 0) set_old(p);  // stale
      }
    // one large file, mostly a hole
    const fs::path big = root / "f/disk image.iso";
    test_support::write_file(big, "large file");
    fs::resize_file(big, 104'857'600);
    ASSERT_TRUE(test_support::invoke_payload(app, "add_scan_root", json{{"path", root.string()}}).ok);
    ASSERT_TRUE(test_support::invoke(app, "scan_for_search", R"({"request":{}})").ok);
    start_ = contents();
    ASSERT_EQ(start_.size(), 53u);
    for (const auto& [content, paths] : start_) {
      struct stat st {};
      ASSERT_EQ(::stat(paths.front().c_str(), &st), 0);
      start_meta_[paths.front()] = {st.st_mtim.tv_sec, st.st_mode & 07777};
    }
    top_level_ = listing("/");
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  static void set_old(const fs::path& p) {
    const struct timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Every regular file below the sandbox and the data folder (the database aside), by content.
  std::map<std::string, std::vector<std::string>> contents() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const fs::path& top : {sandbox_, dir / "data"})
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file() && !e.path().filename().string().starts_with("veltrin.sqlite") &&
            !test_support::is_unfinished_copy(e.path()))
          out[read(e.path())].push_back(e.path().string());
    return out;
  }

  // A folder with nothing but folders in it, at any depth.
  static bool holds_no_file(const fs::path& folder) {
    if (!fs::is_directory(fs::symlink_status(folder))) return false;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (!e.is_directory() || e.is_symlink()) return false;
    return true;
  }

  static std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  // Texts that stay inside the sandbox whatever a command does with them: absolute ones
  // lie in it, and no relative one climbs above the folder it is joined to.
  std::vector<std::string> texts() const {
    return {"", "  ", "Archive", "../x", "a/b:c", ".", "Q1: plan/final?", "Summary.pdf", "notes",
            (sandbox_ / "elsewhere").string(), (sandbox_ / "root/archive").string(), "C:\\Work", "move", "rename",
            "stash", " Archive ", "delete", "ΟΔΟΣ", std::string(300, 'k'), std::string("nul\0byte", 8),
            "\xFF\xFE invalid", (sandbox_ / "root/a/notes.txt").string(), "root/a/notes.txt"};
  }

  static Connection& db_of(AppHandle& on) { return AppStateTestAccess::connection(*on.state().find<AppState>()); }

  static json current_files(AppHandle& on, Generator& gen) {
    auto files = load_all_files(db_of(on));
    EXPECT_TRUE(files);
    json out = json::array();
    for (std::size_t i = gen.pick(5); i > 0 && !files->empty(); --i)
      out.push_back(read_answer(to_json_text((*files)[gen.pick(files->size())], file_record_to_json)));
    return out;
  }

  static json suggestion(AppHandle& on, Generator& gen) {
    // one of the rules' own suggestions, or one made of indexed files
    if (gen.pick(2) == 0) {
      const auto answer = test_support::invoke(on, "cleanup_suggestions", R"({"limit":30})");
      const json list = read_answer(answer.json);
      if (answer.ok && !list.empty()) {
        json s = list[gen.pick(list.size())];
        if (gen.pick(2)) s["action"] = gen.text();
        if (gen.pick(2)) s["suggested_name"] = gen.text();
        if (gen.pick(2)) s["suggested_folder"] = gen.text();
        return s;
      }
    }
    return {{"id", "g"},
            {"kind", "k"},
            {"action", gen.text()},
            {"title", gen.text()},
            {"reason", "r"},
            {"suggested_name", gen.pick(4) ? json(gen.text()) : json(nullptr)},
            {"suggested_folder", gen.pick(4) ? json(gen.text()) : json(nullptr)},
            {"warning", nullptr},
            {"files", current_files(on, gen)}};
  }

  static int answered(AppHandle& on, const std::string& command, Payload payload) {
    const InvokeAnswer answer = test_support::invoke_payload(on, command, std::move(payload));
    json parsed;
    EXPECT_NO_THROW(parsed = read_answer(answer.json)) << command << ": " << answer.json;
    if (!answer.ok) {
      EXPECT_TRUE(parsed.is_string()) << command << ": " << answer.json;
    }
    return answer.ok ? 1 : 0;
  }

  // Sends `rounds` generated commands through `on`; counts the actions carried out and reverted.
  static void run_commands(AppHandle& on, Generator& gen, int rounds, int& executed, int& reverted) {
    const std::vector<std::string> commands{"cleanup_suggestions", "execute_cleanup_suggestion",
                                            "list_organization_actions", "revert_organization_action"};
    for (int i = 0; i < rounds; ++i) {
      switch (gen.pick(8)) {
        case 0: case 1: case 2: {
          json payload = {{"suggestion", suggestion(on, gen)}, {"remark", gen.pick(2) ? json("why") : json(nullptr)}};
          if (gen.pick(4) == 0) gen.mutate(payload);
          executed += answered(on, "execute_cleanup_suggestion", payload);
          break;
        }
        case 3: case 4: {
          const auto most = static_cast<std::int64_t>(executed + 3);
          reverted += answered(on, "revert_organization_action",
                               json{{"id", static_cast<std::int64_t>(gen.pick(static_cast<std::size_t>(most))) - 1}});
          break;
        }
        case 5: answered(on, commands[gen.pick(commands.size())], gen.value(3)); break;
        case 6: answered(on, commands[gen.pick(commands.size())], gen.bytes()); break;
        default:
          answered(on, gen.pick(2) ? "list_organization_actions" : "cleanup_suggestions", json{{"limit", gen.scalar()}});
      }
    }
  }

  fs::path sandbox_;
  fs::path old_cwd_;
  std::map<std::string, std::vector<std::string>> start_;
  std::map<std::string, std::pair<std::int64_t, unsigned>> start_meta_;  // modification time, mode
  std::set<std::string> top_level_;
};

TEST_F(MovingSandbox, EveryStartingFileStaysOnDiskExactlyOnce) {
  // A second copy of the program sends its own commands on the same data folder meanwhile.
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    FixedFolderApp copy{dir / "data"};
    if (!setup_app(copy) || !db_of(copy).execute_batch("PRAGMA synchronous = OFF")) _exit(2);
    Generator other(texts(), 7);
    int executed = 0, reverted = 0;
    run_commands(copy, other, 800, executed, reverted);
    _exit(HasFailure() ? 1 : executed > 0 && reverted > 0 ? 0 : 3);
  }
  Generator gen(texts());
  int executed = 0, reverted = 0;
  run_commands(app, gen, 2500, executed, reverted);
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second copy: " << status;
  // the generator must carry out and revert actions, not only be refused
  EXPECT_GT(executed, 200);
  EXPECT_GT(reverted, 50);

  // where a file may be: where it started, or where the log says an action put it
  // (relative texts name paths below the sandbox, the commands' current folder)
  auto logged = db().prepare("SELECT new_path FROM organization_action_files");
  const auto new_paths = collect_rows(*logged, first_text_column);
  ASSERT_TRUE(new_paths);
  std::set<std::string> allowed;
  for (const auto& path : *new_paths) allowed.insert((fs::path(path).is_absolute() ? fs::path(path) : sandbox_ / path).lexically_normal().string());
  for (const auto& [content, paths] : start_) allowed.insert(paths.front());
  const auto now = contents();
  for (const auto& [content, paths] : start_) {
    const auto it = now.find(content);
    ASSERT_NE(it, now.end()) << "lost: " << paths.front();
    ASSERT_EQ(it->second.size(), 1u) << "more than once: " << paths.front();
    EXPECT_TRUE(allowed.count(it->second.front())) << it->second.front();
  }
  EXPECT_EQ(now.size(), start_.size());

  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"data", "guard", "sandbox"}));
  EXPECT_EQ(listing(dir / "guard"), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(read(dir / "guard/keep.txt"), "outside");
  EXPECT_EQ(listing("/"), top_level_);

  auto integrity = db().prepare("PRAGMA integrity_check");
  ASSERT_TRUE(integrity);
  ASSERT_TRUE(*integrity->step());
  EXPECT_EQ(*integrity->column_text(0), "ok");

  // one more revert of every open action, newest first, brings every file home as it was;
  // where a folder that a later move made holds an original path, the user clears it first.
  // An action may stay open where the log, which knows files by path alone, cannot tell that
  // the file at an original path is the one it moved; every other file must be home.
  auto open = db().prepare("SELECT id FROM organization_actions WHERE reverted_at IS NULL ORDER BY id DESC");
  const auto open_ids = collect_rows(*open, [](const Statement& row) { return row.column_int(0); });
  ASSERT_TRUE(open_ids);
  const std::string occupied = "Cannot revert because the original path already exists: ";
  for (const std::int64_t id : *open_ids) {
    auto undone = revert_organization_action(state(), id);
    while (!undone && undone.error().starts_with(occupied) && holds_no_file(undone.error().substr(occupied.size()))) {
      fs::remove_all(undone.error().substr(occupied.size()));
      undone = revert_organization_action(state(), id);
    }
  }
  // the files that an action still open logs may be away; every other file must be home
  std::set<std::string> still_out;
  auto out_rows = db().prepare(
      "SELECT f.original_path FROM organization_action_files f JOIN organization_actions a ON a.id = f.action_id "
      "WHERE a.reverted_at IS NULL");
  const auto out_paths = collect_rows(*out_rows, first_text_column);
  ASSERT_TRUE(out_paths);
  still_out.insert(out_paths->begin(), out_paths->end());
  const auto back = contents();
  std::size_t away = 0;
  for (const auto& [content, paths] : start_) {
    const auto it = back.find(content);
    ASSERT_NE(it, back.end()) << "lost: " << paths.front();
    if (it->second != paths) {
      EXPECT_TRUE(still_out.count(paths.front())) << "not back: " << paths.front();
      ++away;
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(paths.front().c_str(), &st), 0) << paths.front();
    EXPECT_EQ(st.st_mtim.tv_sec, start_meta_[paths.front()].first) << paths.front();
    EXPECT_EQ(st.st_mode & 07777, start_meta_[paths.front()].second) << paths.front();
  }
  EXPECT_EQ(back.size(), start_.size());
  EXPECT_LT(away, start_.size() / 4) << "most files must come home";
}

}  // namespace
}  // namespace veltrin
