#pragma once
// Shared fixtures: a temporary folder, an application set up in it, and one-call invocation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "file_index/folder_scan.h"
#include "shell/app_handle.h"
#include "store/app_state.h"
#include "shell/invocation.h"
#include "shell/setup.h"

namespace veltrin {
// The connection of a state that one test alone uses, reached outside its lock.
struct AppStateTestAccess {
  static Connection& connection(AppState& state) { return state.connection_; }
  static std::mutex& mutex(AppState& state) { return state.mutex_; }
};
}  // namespace veltrin

namespace veltrin::test_support {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veltrin-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// While it lives, the process acts as another user when it runs as root (root may read,
// rename and delete anywhere); as anyone else it stays who it is.
class EffectiveUser {
 public:
  explicit EffectiveUser(uid_t uid) : dropped_(geteuid() == 0 && seteuid(uid) == 0) {}
  ~EffectiveUser() {
    if (dropped_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  EffectiveUser(const EffectiveUser&) = delete;
  EffectiveUser& operator=(const EffectiveUser&) = delete;

 private:
  bool dropped_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content = "x") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Creates `count` empty files fast, with names that sort in creation order.
inline void make_files(const std::filesystem::path& folder, int count, const std::string& suffix) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d%s", i, suffix.c_str());
    const int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
}

// A clock for the scan's batches that moves on by `step` at every reading, as if each step
// of the walk took that long; with a step of zero no batch is ever due.
inline ScanEnvironment clock_stepping_by(std::chrono::milliseconds step) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  ScanEnvironment environment;
  environment.clock = [now, step] { return *now += step; };
  return environment;
}

inline InvokeAnswer invoke_payload(AppHandle& app, const std::string& name, Payload payload) {
  InvokeAnswer answer;
  int answers = 0;
  Invocation inv{name, std::move(payload),
                 [&](InvokeAnswer a) {
                   answer = std::move(a);
                   ++answers;
                 },
                 app, app.state()};
  const bool handled = dispatch_command(inv);
  EXPECT_EQ(answers, handled ? 1 : 0) << name;
  if (!handled) return {false, json_string(command_not_found_text(name))};
  return answer;
}

inline InvokeAnswer invoke(AppHandle& app, const std::string& name, const std::string& json_args = "{}") {
  return invoke_payload(app, name, Payload(nlohmann::json::parse(json_args)));
}

// An application with its data folder in a fresh temporary folder, set up.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(setup_app(app)); }
  AppState& state() { return *app.state().find<AppState>(); }
  Connection& db() { return AppStateTestAccess::connection(state()); }

  TempDir dir;
  FixedFolderApp app{dir / "data"};
};

}  // namespace veltrin::test_support
