// The start-up failures that need a fault injected; each ends the process with 101.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "app/run.h"

namespace veltrin {
namespace {

class Startup : public ::testing::Test {
 protected:
  // run starts threads, so the threadsafe style re-executes the test binary for each death test
  // instead of forking a process that already has threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Startup, ThreadThatCannotBeCreated) {
  StartupSteps steps;
  // A create_thread that returns EAGAIN makes run print that code's system error text and exit
  // with 101.
  steps.create_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  EXPECT_EXIT(run(steps), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$");
}

TEST_F(Startup, ContextThatFailsToBuildOnAn8MiBThread) {
  StartupSteps steps;
  // Wraps the real pthread_create and prints the requested stack size, showing the attributes ask
  // for 8388608 bytes (8 MiB) before the failing context build ends the process.
  steps.create_thread = [](pthread_t* t, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
    std::size_t size = 0;
    pthread_attr_getstacksize(attr, &size);
    std::fprintf(stderr, "stack %zu\n", size);
    return pthread_create(t, attr, body, arg);
  };
  steps.build_context = [](AssetTable) -> Result<AppContext> { return fail("bad window pattern"); };
  EXPECT_EXIT(run(steps), ::testing::ExitedWithCode(101),
              "^stack 8388608\nThe start-up thread failed: bad window pattern\n"
              "Could not create the generated application context\n$");
}

TEST_F(Startup, ContextThatThrows) {
  StartupSteps steps;
  // A thrown exception's what() text is reported on the same path as a failed result.
  steps.build_context = [](AssetTable) -> Result<AppContext> { throw std::runtime_error("out of luck"); };
  EXPECT_EXIT(run(steps), ::testing::ExitedWithCode(101),
              "^The start-up thread failed: out of luck\nCould not create the generated application context\n$");
}

TEST_F(Startup, ContextThatThrowsSomethingOtherThanAnException) {
  StartupSteps steps;
  // A thrown value that is not an exception is reported as "unknown exception".
  steps.build_context = [](AssetTable) -> Result<AppContext> { throw 7; };
  EXPECT_EXIT(run(steps), ::testing::ExitedWithCode(101),
              "^The start-up thread failed: unknown exception\nCould not create the generated application context\n$");
}

}  // namespace
}  // namespace veltrin
