#pragma once
// The per-user application data and cache folders, by the XDG rules.
#include <filesystem>
#include <string>

#include "base/result.h"
#include "shell/app_handle.h"

namespace veltrin {

// $XDG_DATA_HOME (only if absolute), else $HOME/.local/share (only if absolute),
// joined with the identifier. Either argument may be null.
Result<std::filesystem::path> resolve_app_data_dir(const char* xdg_data_home, const char* home,
                                                   const std::string& identifier);

// $XDG_CACHE_HOME (only if absolute), else $HOME/.cache (only if absolute), joined with
// the identifier. Either argument may be null.
Result<std::filesystem::path> resolve_app_cache_dir(const char* xdg_cache_home, const char* home,
                                                    const std::string& identifier);

// The running application: reads the environment at each call.
class DesktopApp final : public AppHandle {
 public:
  explicit DesktopApp(std::string identifier) : identifier_(std::move(identifier)) {}
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_cache_dir() const;
  // The same folders, created (with their missing parents) as 0700 or narrowed to their
  // owner, before the web view stores anything in them.
  Result<std::filesystem::path> private_data_dir() const;
  Result<std::filesystem::path> private_cache_dir() const;
  StateRegistry& state() override { return registry_; }

 private:
  std::string identifier_;
  StateRegistry registry_;
};

}  // namespace veltrin
