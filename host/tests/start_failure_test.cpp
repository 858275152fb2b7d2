// A start that cannot open a display ends at once with a failure status and
// one message naming the step; no window is ever shown.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/tests/test_support.hpp"

class StartFailure : public storyreel::test::TempDirTest {};

TEST_F(StartFailure, NoDisplayEndsWithAMessageOnStandardError) {
  auto err = temp_ / "stderr.txt";
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(STORYREEL_APP) + " >" +
                        (temp_ / "stdout.txt").string() + " 2>" + err.string();
  int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "Storyreel could not start: setting up the application failed: Cannot open the display (is DISPLAY set?)\n");
  EXPECT_EQ(std::filesystem::file_size(temp_ / "stdout.txt"), 0u);
}
