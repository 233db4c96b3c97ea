/*
 * Tests command dispatch through `invoke`. Command names must match exactly. Bad arguments are
 * rejected with a message that names the key, the command and the reason, and they change nothing.
 * A command body's own error reaches the caller unchanged. Payload arguments are checked before
 * the application state is looked up.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace veltrin {
namespace {

using test_support::AppFixture;
using test_support::invoke;
using test_support::invoke_payload;

TEST_F(AppFixture, NamesMatchExactly) {
  // Each name differs from a registered command only by case or a trailing blank, or is empty or a
  // prefix. The expected text embeds the name as given, so the empty name expects "Command  not
  // found" with two spaces.
  for (const std::string& name : std::vector<std::string>{"List_scan_roots", "list_scan_roots ", "LIST_SCAN_ROOTS", "", "list"}) {
    const auto answer = invoke(app, name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json_string("Command " + name + " not found"));
  }
  // Keys the command does not take are ignored rather than rejected.
  EXPECT_EQ(invoke(app, "list_scan_roots", R"({"unrelated":[1,{"x":null}],"id":"no"})").json, "[]");
}

TEST_F(AppFixture, ArgumentRejectionsNameKeyCommandAndReason) {
  // A root is added first, so a rejected `remove_scan_root` that still removed something would
  // show as a changed list at the end.
  ASSERT_TRUE(invoke_payload(app, "add_scan_root", nlohmann::json{{"path", dir.path().string()}}).ok);
  const std::string roots = invoke(app, "list_scan_roots").json;
  const std::string prefix = "invalid args `id` for command `remove_scan_root`: ";
  // The cases cover wrong JSON types, an integer one above the largest i64, a key that is missing
  // or differs in case, and payloads that are not objects. The last group is reported as a missing
  // key.
  const struct {
    const char* args;
    std::string reason;
  } cases[] = {
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"id":null})", "invalid type: null, expected i64"},
      {R"({"id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({})", "command remove_scan_root missing required key id"},
      {R"({"Id":1})", "command remove_scan_root missing required key id"},
      {R"([1])", "command remove_scan_root missing required key id"},  // not an object: no keys
      {R"(7)", "command remove_scan_root missing required key id"},
  };
  for (const auto& c : cases) {
    const auto answer = invoke(app, "remove_scan_root", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.json, json_string(prefix + c.reason)) << c.args;
  }
  // A raw bytes payload is refused even when its bytes spell `{}`, because the command needs a
  // keyed value.
  const auto bytes = invoke_payload(app, "remove_scan_root", Payload(std::vector<std::uint8_t>{'{', '}'}));
  EXPECT_EQ(bytes.json, json_string(prefix + "command remove_scan_root expected a value for key id but the IPC "
                                             "call used a bytes payload"));
  EXPECT_EQ(invoke(app, "list_scan_roots").json, roots);  // nothing changed
}

TEST_F(AppFixture, BodyErrorsReachThePageUnchanged) {
  // A regular file rather than a folder, so the path exists but is not a folder.
  test_support::write_file(dir / "file.txt");
  // The body's message is expected verbatim as a JSON string, with no `invalid args` prefix.
  EXPECT_EQ(invoke_payload(app, "add_scan_root", nlohmann::json{{"path", (dir / "file.txt").string()}}).json,
            json_string("Please choose an existing folder."));
}

TEST(Dispatcher, StateIsLookedUpAfterThePayloadArguments) {
  test_support::TempDir dir;
  FixedFolderApp bare(dir.path());  // set-up never ran: no AppState
  // The bad id is reported although no state exists, so arguments are parsed before the state is
  // looked up.
  EXPECT_EQ(invoke(bare, "remove_scan_root", R"({"id":"x"})").json,
            json_string("invalid args `id` for command `remove_scan_root`: invalid type: string \"x\", expected i64"));
  // With a valid id, parsing passes and the missing state is what fails.
  EXPECT_EQ(invoke(bare, "remove_scan_root", R"({"id":1})").json,
            json_string("state not managed for field `state` on command `remove_scan_root`. You must call "
                        "`.manage()` before using this command"));
  EXPECT_FALSE(invoke(bare, "list_scan_roots").ok);
}

}  // namespace
}  // namespace veltrin
