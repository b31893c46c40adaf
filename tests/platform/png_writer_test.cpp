// The PNG presenter: the file read back with libpng, when it is rewritten, and
// that it is always replaced whole.
#include "platform/backends/screen/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::FileSizeLimit;

class PngPage : public ::testing::Test {
 protected:
  void SetUp() override { page_.set_video_mode(kVideoMode640x480x16); }

  std::vector<std::string> files() const { return scratch_.names(); }

  // The file as 8-bit RGB, decoded by libpng; empty when it cannot be read.
  std::vector<std::uint8_t> read_rgb() const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path_.c_str())) return {};
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    return rgb;
  }

  // Pixels of the decoded file that differ from the page's colours.
  int differences(const std::vector<std::uint8_t>& rgb) const {
    int count = 0;
    for (int i = 0; i < kPageWidth * kPageHeight; ++i) {
      const Rgb6& colour = page_.palette()[page_.pixels()[i]];
      count += rgb[3 * i] != colour.red * 255 / 63 || rgb[3 * i + 1] != colour.green * 255 / 63 ||
               rgb[3 * i + 2] != colour.blue * 255 / 63;
    }
    return count;
  }

  testing::TempFolder scratch_;
  std::string folder_ = scratch_.path().string();
  std::string path_ = folder_ + "/page.png";
  Framebuffer page_;
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(PngPage, FileHoldsThePageInItsPaletteColours) {
  page_.remap_palette(5, 26 + 256 * 26 + 65536 * 26);
  page_.remap_palette(13, 63);
  for (int colour = 0; colour < 16; ++colour) {
    page_.set_color(colour);
    page_.rectangle(Graphics::Shape::filled, colour * 40 + colour % 2, 0, colour * 40 + 38, 479);
  }
  page_.set_color(13);
  page_.move_to(0, 0);
  page_.line_to(639, 479);
  const mode_t old_mask = umask(022);
  PngWriter writer(path_);
  writer.end(page_);
  umask(old_mask);
  const std::vector<std::uint8_t> rgb = read_rgb();
  ASSERT_FALSE(rgb.empty());
  EXPECT_EQ(differences(rgb), 0);
  EXPECT_EQ(rgb[3 * (5 * 40 + 1)], 105);  // grey 26 of 63
  struct stat status {};
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(PngPage, WrittenAfterAChannelAtMostOnceASecondAndAtTheEnd) {
  PngWriter writer(path_, {}, [this] { return now_; });
  using std::chrono::milliseconds;
  auto show = [&](int colour, Graphics::Moment moment, int at_ms) {
    page_.set_color(colour);
    page_.rectangle(Graphics::Shape::filled, 0, 0, 639, 479);
    now_ = std::chrono::steady_clock::time_point{} + milliseconds(at_ms);
    writer.present(page_, moment);
  };
  show(1, Graphics::Moment::block_done, 0);
  EXPECT_TRUE(read_rgb().empty());  // blocks never write
  show(2, Graphics::Moment::channel_done, 10);
  EXPECT_EQ(differences(read_rgb()), 0);
  const std::vector<std::uint8_t> colour_2 = {0, 170, 0};
  auto first_pixel = [&] {
    std::vector<std::uint8_t> rgb = read_rgb();
    return std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + 3);
  };
  show(3, Graphics::Moment::channel_done, 900);  // too soon
  EXPECT_EQ(first_pixel(), colour_2);
  show(4, Graphics::Moment::block_done, 2000);
  EXPECT_EQ(first_pixel(), colour_2);
  show(5, Graphics::Moment::channel_done, 2001);
  EXPECT_EQ(differences(read_rgb()), 0);
  page_.set_color(6);
  page_.rectangle(Graphics::Shape::filled, 0, 0, 639, 479);
  writer.end(page_);  // at once, however soon
  EXPECT_EQ(differences(read_rgb()), 0);
  // Replaced by rename: no temporary file is left beside it.
  EXPECT_EQ(files(), std::vector<std::string>{"page.png"});
}

TEST_F(PngPage, FolderThatCannotTakeTheFileIsAOneLineError) {
  EXPECT_FALSE(PngWriter::check_path(path_));
  EXPECT_TRUE(files().empty());  // the probe leaves nothing behind
  auto problem = PngWriter::check_path(folder_ + "/missing/page.png");
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("VELNARD_SCREEN=png:" + folder_ + "/missing/page.png"), std::string::npos)
      << *problem;
  EXPECT_NE(problem->find("No such file or directory"), std::string::npos) << *problem;
  EXPECT_EQ(problem->find('\n'), std::string::npos);
}

// A page that cannot be written is one line, not one per page, and no word
// from libpng; once it is written again, a new failure is reported again.
TEST_F(PngPage, WriteErrorsAreOneLineUntilThePageIsWrittenAgain) {
  // A page that compresses badly, so that libpng itself meets the error.
  for (unsigned i = 0; i < kPageWidth * kPageHeight; ++i) {
    page_.set_color(static_cast<int>((i * 2654435761u) >> 28));
    page_.set_pixel(static_cast<int>(i % kPageWidth), static_cast<int>(i / kPageWidth));
  }
  PngWriter writer(path_);
  FileSizeLimit limit(1000);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(writer.write(page_));
  limit.set(RLIM_INFINITY);
  EXPECT_TRUE(writer.write(page_));
  EXPECT_TRUE(writer.write(page_));
  limit.set(1000);
  EXPECT_FALSE(writer.write(page_));
  EXPECT_FALSE(writer.write(page_));
  const std::string warned = ::testing::internal::GetCapturedStderr();
  const std::string failed =
      "velnard: the page " + path_ + " could not be written (File too large)\n";
  EXPECT_EQ(warned, failed + "velnard: the page " + path_ + " is written again\n" + failed);
  EXPECT_EQ(files(), std::vector<std::string>{"page.png"});
}

// Only a regular file is ever replaced: a FIFO, folder, socket or device (here
// through a link to /dev/null) given as the path is refused at start, and one
// that appears during the run is left as it is.
TEST_F(PngPage, AnythingButARegularFileIsRefusedAndNeverReplaced) {
  ASSERT_EQ(mkfifo((folder_ + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((folder_ + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (folder_ + "/null").c_str()), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", folder_.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::pair<const char*, const char*> kinds[] = {{"fifo", "a FIFO"},
                                                       {"folder", "a folder"},
                                                       {"null", "a character device"},
                                                       {"socket", "a socket"}};
  for (const auto& [name, kind] : kinds) {
    const std::string path = folder_ + "/" + name;
    auto problem = PngWriter::check_path(path);
    ASSERT_TRUE(problem) << name;
    EXPECT_EQ(*problem, "velnard: VELNARD_SCREEN=png:" + path + " is " + kind +
                            "; give the path of a PNG file");
    ::testing::internal::CaptureStderr();
    PngWriter writer(path);
    EXPECT_FALSE(writer.write(page_));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(path + " is " + kind),
              std::string::npos);
  }
  close(listener);
  struct stat status {};
  ASSERT_EQ(lstat((folder_ + "/fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  ASSERT_EQ(lstat((folder_ + "/null").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(lstat((folder_ + "/socket").c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(files().size(), 4u);  // no temporary file left
}

}  // namespace
}  // namespace velnard
