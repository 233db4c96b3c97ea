#pragma once
// What the core needs of the running application: its data folder and its managed state.
#include <filesystem>

#include "base/result.h"
#include "shell/state_registry.h"

namespace veltrin {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The per-user application data folder; the error is the shell's description.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual StateRegistry& state() = 0;
};

// An application whose data folder is given, for tools and tests.
class FixedFolderApp final : public AppHandle {
 public:
  explicit FixedFolderApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::filesystem::path> app_data_dir() const override { return dir_; }
  StateRegistry& state() override { return registry_; }

 private:
  std::filesystem::path dir_;
  StateRegistry registry_;
};

}  // namespace veltrin
