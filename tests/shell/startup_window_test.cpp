// Start-up failures that need a display: run under Xvfb (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/run.h"

namespace veltrin {
namespace {

TEST(StartupWithDisplay, ConfigurationWithoutTheMainWindowStopsBeforeTheSetupStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("veltrin-no-main-" + std::to_string(::getpid()));
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  StartupSteps steps;
  steps.build_context = [](AssetTable assets) -> Result<AppContext> {
    auto context = build_app_context(std::move(assets));
    if (context)
      for (auto& window : context->config.windows) window.label = "other";
    return context;
  };
  EXPECT_EXIT(run(steps), ::testing::ExitedWithCode(101),
              "^Failed to setup app: the configuration has no window labelled main\n$");
  // the set-up step never ran: no data folder was made
  EXPECT_FALSE(std::filesystem::exists(data));
}

}  // namespace
}  // namespace veltrin
