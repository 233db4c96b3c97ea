/*
 * Unit tests for the shell layer, each piece checked on its own: asset lookup, decompression and
 * content types over a hand-built Brotli table, the built-in capability and label patterns, the
 * router that answers page invocations, the generated application constants and window icon, the
 * XDG data and cache folder rules, and the bridge that parses keyed JSON requests from the page.
 * Most tests walk an array of cases and tag each failed expectation with the case's input.
 * RouterFixture is shared by the router tests; it records every answer sent, so a test can check
 * that each invocation got exactly one.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/asset_table.h"
#include "shell/bridge.h"
#include "shell/capability.h"
#include "shell/data_dir.h"
#include "shell/embedded_assets.h"
#include "shell/router.h"

namespace veltrin {
namespace {

// Compresses text at quality 5 with the default window, so tests can build entries shaped like the
// embedded ones; a failed compression is recorded as a test failure, but the buffer is still
// returned.
std::vector<std::uint8_t> brotli(const std::string& text) {
  // The buffer is sized to the encoder's worst-case bound plus slack, so compression cannot run
  // out of room; size is in-out, the capacity going in and the bytes written coming out, and the
  // resize then trims to it.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table like the embedded one, with pages that only the lookup rules can reach.
struct TestTable {
  // Keys that exercise each lookup rule: the root index, a page reached without .html, a folder
  // index, a name with a space, and a nested asset.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> data{
      {"/index.html", brotli("<!doctype html><title>home</title>")},
      {"/about.html", brotli("about page")},
      {"/docs/index.html", brotli("docs index")},
      {"/a b.js", brotli("spaced")},
      {"/assets/app.js", brotli("console.log(1)")},
  };
  std::vector<Asset> entries;
  // Entries are filled in the constructor body because data, declared first, must already hold the
  // compressed bytes.
  TestTable() {
    for (const auto& [key, bytes] : data) entries.push_back({key, bytes});
  }
  AssetTable table() const { return AssetTable(entries); }
};

// Each row pairs a request with the key lookup_asset must pick. Empty and "/" give the index, and
// the leading slash is optional. A missing .html or /index.html suffix is added, and %20 is
// decoded. Anything unmatched, including a trailing slash or a malformed escape, falls back to
// /index.html.
TEST(AssetLookup, FollowsTheLookupRules) {
  const TestTable t;
  const struct {
    std::string request;
    std::string key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/a%20b.js", "/a b.js"},
      {"/assets/missing.js", "/index.html"},
      {"/about/", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    // Null is never acceptable in these cases, since every miss falls back to the index.
    const Asset* a = lookup_asset(t.table(), c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->key, c.key) << c.request;
  }
}

TEST(AssetLookup, DecompressesOnEachRequest) {
  const TestTable t;
  // decompress yields either the text or an error message, which is printed if the check fails.
  auto body = decompress(*lookup_asset(t.table(), "/assets/app.js"));
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, "console.log(1)");

  // Bytes that are not a Brotli stream, and a valid stream cut at half its length, must both fail
  // rather than give partial text.
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0x00, 0x13};
  EXPECT_FALSE(decompress(Asset{"/bad", garbage}).ok());
  const auto whole = brotli("some longer text that is cut short");
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  EXPECT_FALSE(decompress(Asset{"/cut", cut}).ok());
}

TEST(AssetLookup, PercentDecodingLeavesMalformedEscapes) {
  // Hex digits decode in either case, and an encoded slash becomes a real slash. A lone trailing
  // %, a single digit after %, or a non-hex digit are all kept as written.
  EXPECT_EQ(percent_decode("/a%2Fb%c3%A9"), "/a/b\xc3\xa9");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%4"), "/%4");
  EXPECT_EQ(percent_decode("/%g1"), "/%g1");
}

// The extension decides the type, ignoring case as .SVG shows. With no extension the body is
// sniffed with leading spaces skipped: a doctype gives text/html, and other bytes give the generic
// binary type.
TEST(AssetLookup, ContentTypeFromPathThenContent) {
  const struct {
    std::string key, content, type;
  } cases[] = {
      {"/index.html", "", "text/html"},
      {"/assets/index-X.js", "", "text/javascript"},
      {"/assets/index-X.css", "", "text/css"},
      {"/logo.SVG", "", "image/svg+xml"},
      {"/noext", "  <!DOCTYPE html><p>", "text/html"},
      {"/noext", "\x89PNG", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key, c.content), c.type) << c.key;
}

// The generated table must hold exactly three entries: the page, one script and one stylesheet.
// Each must decompress to something other than its stored bytes. Each non-page asset must sit
// under /assets/ and be named in quotes in the page, and the page must carry no
// Content-Security-Policy.
TEST(EmbeddedAssets, HoldsThePageItsScriptAndItsStylesheet) {
  const AssetTable table = embedded_assets();
  ASSERT_EQ(table.entries().size(), 3u);
  auto index = decompress(*table.find("/index.html"));
  ASSERT_TRUE(index.ok()) << index.error();
  int scripts = 0, styles = 0;
  for (const Asset& a : table.entries()) {
    auto body = decompress(a);
    ASSERT_TRUE(body.ok()) << a.key << ": " << body.error();
    EXPECT_NE(std::string(a.brotli.begin(), a.brotli.end()), *body) << a.key << " is stored uncompressed";
    if (a.key == "/index.html") continue;
    EXPECT_EQ(a.key.substr(0, 8), "/assets/");
    scripts += a.key.ends_with(".js");
    styles += a.key.ends_with(".css");
    // Searching for the key wrapped in quotes checks that the page refers to the asset by its
    // exact absolute path.
    EXPECT_NE(index->find("\"" + std::string(a.key) + "\""), std::string::npos) << a.key;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(index->find("Content-Security-Policy"), std::string::npos);
}

// Only dialog:open, from the window labelled main, on the app's own origin, is allowed. Other
// dialog commands, a foreign origin, another label, a label that only starts with main, and
// permission identifiers used as command names are all refused.
TEST(CapabilityTest, AllowsTheFolderPickerAloneToTheMainWindowsOwnPage) {
  auto cap = default_capability();
  ASSERT_TRUE(cap.ok()) << cap.error();
  const struct {
    std::string window;
    bool app_origin;
    std::string command;
    bool allowed;
  } cases[] = {
      {"main", true, "dialog:open", true},     {"main", true, "dialog:save", false},
      {"main", true, "dialog:message", false}, {"main", true, "dialog:ask", false},
      {"main", true, "dialog:confirm", false}, {"main", false, "dialog:open", false},
      {"other", true, "dialog:open", false},   {"mainx", true, "dialog:open", false},
      {"main", true, "core:default", false},   {"main", true, "dialog:allow-open", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cap->allows(c.window, c.app_origin, c.command), c.allowed) << c.window << " " << c.command;
}

// A trailing * matches any suffix, the empty one included; empty text and text containing a space
// do not parse.
TEST(CapabilityTest, LabelPatterns) {
  auto star = LabelPattern::parse("win-*");
  ASSERT_TRUE(star.ok());
  EXPECT_TRUE(star->matches("win-2"));
  EXPECT_TRUE(star->matches("win-"));
  EXPECT_FALSE(star->matches("main"));
  EXPECT_FALSE(LabelPattern::parse("").ok());
  EXPECT_FALSE(LabelPattern::parse("main window").ok());
}

// Builds routers over the default capability and records what they do: answers gets every answer
// sent, handled gets the names the fallback handler took, and picked_title gets the title the fake
// picker received.
struct RouterFixture : ::testing::Test {
  FixedFolderApp app{"/nonexistent"};
  Capability cap = *default_capability();
  std::vector<InvokeAnswer> answers;
  std::vector<std::string> handled;
  std::optional<std::string> picked_title;

  // The fallback handler claims only "known", answering 42; for any other name it returns false.
  // With with_picker false the picker stays empty, and the router then reports dialog commands as
  // not found.
  Router router(bool with_picker) {
    FolderPicker picker;
    if (with_picker)
      picker = [this](const FolderPickRequest& r, FolderPicked done) {
        picked_title = r.title;
        // The path holds a space and quotes, so the tests can see it come back as an escaped JSON
        // string.
        done(std::string("/home/u/Pictures \"2024\""));
      };
    return Router{cap, picker, [this](Invocation& inv) {
                    if (inv.name != "known") return false;
                    handled.push_back(inv.name);
                    inv.resolve("42");
                    return true;
                  }};
  }
  // Routes one invocation whose answer callback appends to answers; by default the source is the
  // main window on the app's origin.
  void route(const Router& r, std::string name, nlohmann::json args, InvokeSource source = {"main", true}) {
    Invocation inv{std::move(name), std::move(args), [this](InvokeAnswer a) { answers.push_back(a); }, app,
                   app.state()};
    r.route(inv, source);
  }
};

// Each row gives a command, its arguments and the single answer expected. Null arguments count as
// absent. directory must be true or absent, multiple must be false or absent, and title must be a
// string.
TEST_F(RouterFixture, AnswersEachInvocationExactlyOnce) {
  const Router r = router(true);
  const struct {
    std::string name;
    nlohmann::json args;
    bool ok;
    std::string json;
  } cases[] = {
      {"known", {}, true, "42"},
      {"unknown", {}, false, R"("Command unknown not found")"},
      {"dialog:save", {}, false, R"("Command dialog:save not allowed by ACL")"},
      {"dialog:message", {}, false, R"("Command dialog:message not allowed by ACL")"},
      {"dialog:ask", {}, false, R"("Command dialog:ask not allowed by ACL")"},
      {"dialog:confirm", {}, false, R"("Command dialog:confirm not allowed by ACL")"},
      {"dialog:open", {{"title", nullptr}, {"directory", nullptr}, {"multiple", nullptr}}, true,
       R"("/home/u/Pictures \"2024\"")"},
      {"dialog:open", {{"title", "Pick"}, {"directory", true}, {"multiple", false}}, true,
       R"("/home/u/Pictures \"2024\"")"},
      {"dialog:open", {{"directory", false}}, false,
       R"("invalid args `directory` for command `dialog:open`: only folders can be picked")"},
      {"dialog:open", {{"multiple", true}}, false,
       R"("invalid args `multiple` for command `dialog:open`: only one folder can be picked")"},
      {"dialog:open", {{"title", 7}}, false, R"("invalid args `title` for command `dialog:open`: expected a string")"},
  };
  for (const auto& c : cases) {
    answers.clear();
    route(r, c.name, c.args);
    // Exactly one answer per invocation, whether it was resolved, refused by the ACL, rejected for
    // its arguments or not found.
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0].ok, c.ok) << c.name;
    EXPECT_EQ(answers[0].json, c.json) << c.name;
  }
  // The Pick row is the last one to reach the picker, because the rows after it fail their
  // argument checks first.
  EXPECT_EQ(picked_title, "Pick");
  // Names refused by the ACL or by argument checks never reach the handler, and "unknown" reaches
  // it but is declined, so only "known" is recorded.
  EXPECT_EQ(handled, std::vector<std::string>{"known"});
}

// A throwing command is answered with an error that names it. bad_alloc gives a memory message, a
// standard exception gives its what() text after "failed unexpectedly:", and anything else gives
// the bare failure sentence.
TEST_F(RouterFixture, AnExceptionFromACommandIsItsErrorText) {
  struct Case {
    std::function<void(Invocation&)> body;
    InvokeAnswer answer;
  };
  // The stray 0xFF byte in the out_of_range message is not valid UTF-8; it reaches the JSON answer
  // as the UTF-8 replacement character.
  const Case cases[] = {
      {[](Invocation&) { throw std::bad_alloc(); },
       {false, R"("There was not enough memory to finish boom.")"}},
      {[](Invocation&) { throw std::out_of_range("index 9 \xFF"); },
       {false, "\"boom failed unexpectedly: index 9 \xEF\xBF\xBD\""}},
      {[](Invocation&) { throw 7; }, {false, R"("boom failed unexpectedly.")"}},
      // an answer already given stays the only one
      {[](Invocation& inv) {
         // The answer given before the throw stays the only one; the exception adds no second
         // answer.
         inv.resolve("1");
         throw std::bad_alloc();
       },
       {true, "1"}},
  };
  for (const auto& c : cases) {
    answers.clear();
    // No picker is passed, so dialog commands are unknown here. Capturing c by reference holds
    // because the router lives only for this loop pass.
    const Router r{cap, nullptr, [&c](Invocation& inv) {
                     c.body(inv);
                     return true;
                   }};
    route(r, "boom", nlohmann::json::object());
    ASSERT_EQ(answers.size(), 1u) << c.answer.json;
    EXPECT_EQ(answers[0].ok, c.answer.ok);
    EXPECT_EQ(answers[0].json, c.answer.json);
  }
}

// A picker that calls done with no path stands for a cancelled dialog, which is a successful
// answer of JSON null, not an error.
TEST_F(RouterFixture, CancelledPickerAnswersNull) {
  const Router r{cap, [](const FolderPickRequest&, FolderPicked done) { done(std::nullopt); }, nullptr};
  route(r, "dialog:open", nlohmann::json::object());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "null");
}

// The ACL refuses a foreign origin before the picker is called, so no title is ever recorded.
TEST_F(RouterFixture, ForeignOriginGetsNoDialog) {
  route(router(true), "dialog:open", nlohmann::json::object(), {"main", false});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json, R"("Command dialog:open not allowed by ACL")");
  EXPECT_FALSE(picked_title.has_value());
}

TEST_F(RouterFixture, WithoutTheDialogComponentItsCommandsAreUnknown) {
  route(router(false), "dialog:open", nlohmann::json::object());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json, R"("Command dialog:open not found")");
}

TEST(AppContextTest, HoldsTheApplicationsConstants) {
  auto ctx = build_app_context(embedded_assets());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  const AppConfig& c = ctx->config;
  EXPECT_EQ(c.product_name, "Veltrin");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.drovanet.veltrin");
  EXPECT_EQ(c.frontend_dist, "../dist");
  // No CSP is configured, which matches the page check that the index declares none either.
  EXPECT_FALSE(c.csp.has_value());
  EXPECT_EQ(c.dev_url.host, "localhost");
  EXPECT_EQ(c.dev_url.port, 1420);
  EXPECT_EQ(c.dev_url.path, "/");
  EXPECT_EQ(c.icon_files, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"}));
  ASSERT_EQ(c.windows.size(), 1u);
  // main_window returns the entry labelled main, the only window in this configuration.
  const WindowConfig& w = ctx->main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Veltrin");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1240);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 980);
  EXPECT_EQ(w.min_height, 680);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.maximized);

  const PackageInfo& p = ctx->package;
  EXPECT_EQ(p.name, "Veltrin");
  EXPECT_EQ(p.authors, "Orvek");
  EXPECT_EQ(p.description, "Configurable local file manager");
  EXPECT_EQ(p.package_name, "veltrin");
  // The version text is parsed into numbers, so 0.1.0 gives 0, 1 and 0.
  EXPECT_EQ(std::tuple(p.version.major, p.version.minor, p.version.patch), std::tuple(0u, 1u, 0u));
  EXPECT_EQ(ctx->assets.entries().size(), 3u);
}

TEST(AppContextTest, DefaultWindowIconIsTheGreenFace) {
  // An empty asset table is enough, because the icon is produced whatever the assets are.
  auto ctx = build_app_context(AssetTable());
  ASSERT_TRUE(ctx.ok());
  const WindowIcon& icon = ctx->default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 4096 bytes is 32 × 32 pixels at four bytes each, in RGBA order.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixel (x, y) starts at byte (y*32 + x)*4, so (6, 22) starts at (704 + 6)*4 = 2840.
  auto pixel = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "corners lie outside the disc";
  // Below the eyes and left of the nose: the disc's green, opaque.
  const std::uint8_t* green = pixel(6, 22);
  EXPECT_EQ(green[3], 255);
  // Each colour channel may differ by up to 3 from the expected value.
  EXPECT_NEAR(green[0], 0x2E, 3);
  EXPECT_NEAR(green[1], 0x6B, 3);
  EXPECT_NEAR(green[2], 0x5E, 3);
}

// A version needs exactly three numeric parts with no leading zeros. A dev URL needs a scheme, and
// an out-of-range port such as 99999 is refused.
TEST(AppContextTest, ConstantParsersRefuseBadText) {
  EXPECT_FALSE(SemVer::parse("0.1").ok());
  EXPECT_FALSE(SemVer::parse("0.1.x").ok());
  EXPECT_FALSE(SemVer::parse("01.1.0").ok());
  EXPECT_FALSE(DevServerUrl::parse("localhost:1420").ok());
  EXPECT_FALSE(DevServerUrl::parse("http://localhost:99999/").ok());
  auto v = SemVer::parse("10.20.30");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->minor, 20u);
}

// An absolute XDG value becomes the base, with the identifier appended. An empty or relative one
// falls back to HOME/.local/share or HOME/.cache. When neither gives an absolute base, both calls
// fail with a message naming both variables.
TEST(DataDir, FollowsTheXdgRules) {
  const std::string id = "com.drovanet.veltrin";
  // The same rules for the data folder (XDG_DATA_HOME) and the cache folder (XDG_CACHE_HOME).
  const struct {
    const char* xdg;
    const char* home;
    std::optional<std::string> data;
    std::optional<std::string> cache;
  } cases[] = {
      {"/x/dir", "/home/u", "/x/dir/com.drovanet.veltrin", "/x/dir/com.drovanet.veltrin"},
      {"", "/home/u", "/home/u/.local/share/com.drovanet.veltrin", "/home/u/.cache/com.drovanet.veltrin"},
      {"relative/dir", "/home/u", "/home/u/.local/share/com.drovanet.veltrin",
       "/home/u/.cache/com.drovanet.veltrin"},
      {nullptr, "/home/u", "/home/u/.local/share/com.drovanet.veltrin", "/home/u/.cache/com.drovanet.veltrin"},
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {"", "relative", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = c.xdg ? c.xdg : "null";
    auto data = resolve_app_data_dir(c.xdg, c.home, id);
    auto cache = resolve_app_cache_dir(c.xdg, c.home, id);
    ASSERT_EQ(data.ok(), c.data.has_value()) << label;
    ASSERT_EQ(cache.ok(), c.cache.has_value()) << label;
    if (c.data) {
      EXPECT_EQ(data->string(), *c.data);
      EXPECT_EQ(cache->string(), *c.cache);
    } else {
      EXPECT_EQ(data.error(), "neither XDG_DATA_HOME nor HOME is an absolute path");
      EXPECT_EQ(cache.error(), "neither XDG_CACHE_HOME nor HOME is an absolute path");
    }
  }
}

TEST(Bridge, RequestsAndAnswers) {
  // Duplicate keys keep the last value and object members dump in sorted order, so b:1, a:2, a:3
  // dumps as a:3 then b:1.
  auto r = parse_bridge_request(R"({"key":"k1","cmd":"list_scan_roots","args":{"b":1,"a":2,"a":3}})", "k1");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->cmd, "list_scan_roots");
  EXPECT_EQ(r->args.dump(), R"({"a":3,"b":1})");
  // Missing args become an empty object, while a missing cmd, a non-object body or non-JSON text
  // is refused.
  auto no_args = parse_bridge_request(R"({"key":"k1","cmd":"x"})", "k1");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, nlohmann::json::object());
  EXPECT_FALSE(parse_bridge_request(R"({"key":"k1","args":{}})", "k1").ok());
  EXPECT_FALSE(parse_bridge_request("[1]", "k1").ok());
  EXPECT_FALSE(parse_bridge_request("not json", "k1").ok());

  // The answer's JSON is inserted as-is under an ok or err member.
  EXPECT_EQ(bridge_answer_text({true, "[1,2]"}), R"({"ok":[1,2]})");
  EXPECT_EQ(bridge_answer_text({false, R"("bad")"}), R"({"err":"bad"})");
  // The first argument is spliced into the script as the value of its send constant.
  EXPECT_NE(bridge_script("send", "k1").find("const send = send;"), std::string::npos);
}

// Arguments may nest 128 arrays and objects; one more is refused with its own text, and a body
// of nothing but brackets is refused as soon as it is deeper, not once its nesting is built.
TEST(Bridge, ArgumentsNestedBeyond128LevelsAreRefused) {
  // nested(n) is n opening brackets then n closing ones, that is, n levels of arrays.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const auto request = [](const std::string& args) { return R"({"key":"k1","cmd":"x","args":)" + args + "}"; };
  // 16 << 20 gives 16 MiB of '[', which must be refused for depth rather than parsed into
  // structure first.
  const std::string brackets(16 << 20, '[');
  // In the unfinished case, the first 33 characters are the 29-character prefix followed by
  // "[[[]", which leaves two arrays open. 1e400 overflows a double, so it counts as not JSON.
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {"128 levels", request(nested(128)), ""},
      {"129 levels", request(nested(129)), std::string(kArgsTooDeepText)},
      {"128 levels, the outermost an object", request(R"({"a":)" + nested(127) + "}"), ""},
      {"16 MiB of brackets as the arguments", request(brackets), std::string(kArgsTooDeepText)},
      {"16 MiB of brackets as the request", brackets, std::string(kArgsTooDeepText)},
      {"a number no double holds", request("[1e400]"), std::string(kRequestNotJsonText)},
      {"unfinished", request(nested(3)).substr(0, 33), std::string(kRequestNotJsonText)},
  };
  for (const auto& c : cases) {
    auto r = parse_bridge_request(c.text, "k1");
    // The error text must match exactly; an empty expected string means the request parsed.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.name;
  }
}

// Any frame of the view can reach the native channel; only the top frame's bridge has the key.
TEST(Bridge, RequestWithoutTheBridgesKeyIsRefused) {
  const std::string key = new_bridge_key();
  // Keys are at least 32 characters long, and two calls give different keys.
  EXPECT_GE(key.size(), 32u);
  EXPECT_NE(key, new_bridge_key());
  EXPECT_NE(bridge_script("send", key).find("const key = \"" + key + "\";"), std::string::npos);
  // A missing key, a wrong key and a null key all get the same refusal text.
  for (const std::string text : {R"({"cmd":"list_scan_roots"})", R"({"key":"guess","cmd":"list_scan_roots"})",
                                 R"({"key":null,"cmd":"list_scan_roots"})"}) {
    auto r = parse_bridge_request(text, key);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "The bridge request did not come from the page's bridge");
  }
  // A request is refused even when its key equals an empty expected key.
  EXPECT_FALSE(parse_bridge_request(R"({"key":"","cmd":"x"})", "").ok());
}

}  // namespace
}  // namespace veltrin
