/*
 * Ends the process through FatalEnd inside death tests, so that a child process does the exiting
 * and the test judges it by its exit status and by what it wrote to stderr.
 */
#include "platform/fatal_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace tallowmere {
namespace {

using FatalMessageDeathTest = ::testing::Test;

// One substring spans both texts, so the cleanup's line must follow the message directly; either
// order reversed, or text in between, fails.
TEST_F(FatalMessageDeathTest, ShowsTheTextThenCleansUpThenEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        FatalEnd fatal;
        fatal.SetCleanup([] { std::fputs("cleanup ran\n", stderr); });
        fatal.End("Fatal Error.  The file \"x\" Could not be located; Program Closing.");
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr(
          "Fatal Error.  The file \"x\" Could not be located; Program Closing.\ncleanup ran\n"));
}

TEST_F(FatalMessageDeathTest, APresenterReplacesTheConsoleText) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        FatalEnd fatal;
        fatal.SetPresenter([](const std::string& text) { std::fprintf(stderr, "box: %s\n", text.c_str()); });
        fatal.End("text");
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr("box: text\n"));
}

}  // namespace
}  // namespace tallowmere
