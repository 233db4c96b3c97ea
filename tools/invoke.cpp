// veltrin-invoke --data-dir DIR [--bytes] COMMAND [JSON-ARGS]
// Runs the set-up step on DIR, dispatches one command and prints its answer:
// the reply JSON with status 0, or the rejection (a JSON string) with status 1.
// JSON-ARGS "-" reads them from standard input (for arguments beyond the command line's limit).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "records/free_json.h"
#include "shell/app_handle.h"
#include "shell/bridge.h"
#include "shell/invocation.h"
#include "shell/router.h"
#include "shell/setup.h"

namespace {

int usage() {
  std::cerr << "usage: veltrin-invoke --data-dir DIR [--bytes] COMMAND [JSON-ARGS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  bool bytes = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--bytes") {
      bytes = true;
    } else {
      rest.push_back(arg);
    }
  }
  if (data_dir.empty() || rest.empty() || rest.size() > 2) return usage();
  std::string args = rest.size() == 2 ? rest[1] : "{}";
  if (args == "-") args.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

  veltrin::FixedFolderApp app(data_dir);
  if (auto st = veltrin::setup_app(app); !st) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << st.error() << "\n";
    return 101;
  }

  veltrin::Payload payload;
  if (bytes) {
    payload = std::vector<std::uint8_t>(args.begin(), args.end());
  } else {
    // Read as the window's bridge reads them: JSON the library cannot hold (1e400), or nested
    // too deep, is refused with the bridge's answer.
    veltrin::FreeJson read = veltrin::read_free_json(args);
    switch (read.fault) {
      case veltrin::FreeJsonFault::kNone:
        payload = std::move(read.value);
        break;
      case veltrin::FreeJsonFault::kNotJson:
        std::cerr << "JSON-ARGS is not JSON: " << read.error << "\n";
        return 2;
      case veltrin::FreeJsonFault::kBeyondRange:
        std::puts(veltrin::json_string(veltrin::kRequestNotJsonText).c_str());
        return 1;
      case veltrin::FreeJsonFault::kTooDeep:
        std::puts(veltrin::json_string(veltrin::kArgsTooDeepText).c_str());
        return 1;
    }
  }

  veltrin::InvokeAnswer answer;
  bool answered = false;
  veltrin::Invocation inv{rest[0], std::move(payload),
                          [&](veltrin::InvokeAnswer a) {
                            answer = std::move(a);
                            answered = true;
                          },
                          app, app.state()};
  auto capability = veltrin::default_capability();
  if (!capability) {
    std::cerr << capability.error() << "\n";
    return 101;
  }
  // No window to show a picker in: it answers as if the user cancelled.
  const veltrin::Router router{
      *capability, [](const veltrin::FolderPickRequest&, veltrin::FolderPicked done) { done(std::nullopt); },
      veltrin::dispatch_command};
  router.route(inv, {"main", true});
  if (!answered) return 3;
  std::fwrite(answer.json.data(), 1, answer.json.size(), stdout);
  std::fputc('\n', stdout);
  return answer.ok ? 0 : 1;
}
