// How the PC is built with each VELNARD_SCREEN choice, and the one-line errors
// that stop the program before it starts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "display/screen_layout.h"
#include "platform/pc.h"

namespace velnard {
namespace {

PcSettings screen_settings(std::string screen) {
  PcSettings settings;
  settings.audio = "none";
  settings.com = {"sim", "sim", "sim", "sim"};
  settings.screen = std::move(screen);
  return settings;
}

TEST(PcScreen, PngPageIsWrittenWhenTheProgramLeavesTheGraphicsMode) {
  // The process id keeps test processes that run at the same time from sharing one file.
  const std::string path = ::testing::TempDir() + "pc_page_" + std::to_string(getpid()) + ".png";
  std::string error;
  auto pc = Pc::build(screen_settings("png:" + path), error);
  ASSERT_TRUE(pc) << error;
  Graphics& graphics = pc->services().graphics;
  setup_screen(graphics);
  draw_frame(graphics);
  // Leaving the graphics mode must write the page by itself: the check below runs while the PC
  // still exists, so its destruction cannot be what wrote the file.
  graphics.set_video_mode(kVideoModeAtStart);
  EXPECT_EQ(access(path.c_str(), R_OK), 0);
  std::remove(path.c_str());
}

TEST(PcScreen, SetUpErrorsAreOneLineEach) {
  struct Case {
    PcSettings settings;
    std::string says;
  } cases[] = {
      {screen_settings("png:/nonexistent/page.png"), "VELNARD_SCREEN=png:/nonexistent/page.png"},
      {screen_settings("png:" + ::testing::TempDir() + "page.png"), "console-setup-linux"},
  };
  // The second case's folder takes files, so only the missing font can make its build fail.
  cases[1].settings.font_path = "/nonexistent/font.psf.gz";
  for (Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Pc::build(c.settings, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(PcScreen, PageThatIsNotShownNeedsNoFont) {
  PcSettings settings = screen_settings("none");
  settings.font_path = "/nonexistent/font.psf.gz";
  std::string error;
  EXPECT_TRUE(Pc::build(settings, error)) << error;
}

TEST(PcScreen, VelnardFontNamesTheFontFile) {
  auto with_font = [](const char* font) {
    // Works like getenv: nullptr stands for an unset variable, so only VELNARD_FONT is set,
    // possibly to an empty string.
    return [font](const char* name) -> const char* {
      return std::string(name) == "VELNARD_FONT" ? font : nullptr;
    };
  };
  PcSettings settings;
  EXPECT_FALSE(read_pc_settings(with_font("/opt/fonts/my.psf"), settings));
  EXPECT_EQ(settings.font_path, "/opt/fonts/my.psf");
  PcSettings empty;
  EXPECT_FALSE(read_pc_settings(with_font(""), empty));
  EXPECT_EQ(empty.font_path, "") << "the default font";
}

TEST(PcScreen, ProgramPrintsTheErrorAndExitsWith1) {
  // popen reads standard output only, so 2>&1 is needed to catch the error line.
  const std::string command =
      "VELNARD_AUDIO=none VELNARD_COM1=sim VELNARD_SCREEN=png:/nonexistent/page.png " +
      std::string(VELNARD_BINARY) + " </dev/null 2>&1";
  std::FILE* run = popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, run))
    output += buffer;
  const int status = pclose(run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output.rfind("velnard: VELNARD_SCREEN=png:/nonexistent/page.png", 0), 0u) << output;
  // The first newline must also be the last character. Empty output would pass here, as npos
  // equals size() - 1 when the size is 0, but it fails the check above.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

}  // namespace
}  // namespace velnard
