/*
 * Checks which names count as plain file names and that a folder opens only regular files that lie
 * within it. The second test builds a folder with a file, links leading inside and outside, a
 * directory and a FIFO, then tries each by name and compares the reason given for a refusal.
 * Listing is broader than opening: a name may be listed and still be refused.
 */
#include "web/observing_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace velnard::web {
namespace {

namespace fs = std::filesystem;
using velnard::testing::TempFolder;

TEST(ObservingFolder, PlainNames) {
  // Only the exact names "." and ".." are special, so "..hidden" passes, as do spaces and
  // characters beyond ASCII.
  for (const char* name : {"SD-Dec23.TXT", "POWRDATA.TXT", "page.png", "a b", "..hidden", "…"})
    EXPECT_TRUE(is_plain_name(name)) << name;
  for (const char* name : {"", ".", "..", "../x", "a/b", "/etc/passwd", "a\\b", "a\nb", "a\x7f"})
    EXPECT_FALSE(is_plain_name(name)) << name;
  // The explicit length keeps the NUL in the view; taken as a C string this would be just "a",
  // which is a plain name.
  EXPECT_FALSE(is_plain_name(std::string_view("a\0b", 3)));
  EXPECT_FALSE(is_plain_name(std::string(256, 'a')));
}

TEST(ObservingFolder, OpensOnlyFilesWithinIt) {
  TempFolder outside;
  outside.write("secret", "not for the web");
  fs::create_directory("observing");
  std::ofstream("observing/SD-Dec23.TXT") << "records";
  fs::create_symlink("SD-Dec23.TXT", "observing/SD-Link.TXT");
  fs::create_symlink(outside.path() / "secret", "observing/SD-Absolute.TXT");
  // A relative link is resolved from the directory that holds it, so this one leads to the secret
  // beside the observing folder.
  fs::create_symlink("../secret", "observing/SD-Up.TXT");
  fs::create_directory("observing/SD-Folder.TXT");
  ASSERT_EQ(mkfifo("observing/SD-Fifo.TXT", 0600), 0);

  std::string error;
  std::optional<ObservingFolder> folder = ObservingFolder::open("observing", error);
  ASSERT_TRUE(folder) << error;
  EXPECT_EQ(folder->path(), fs::canonical("observing"));

  std::optional<OpenFile> file = folder->open_file("SD-Dec23.TXT", error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->version.size, 7u);
  // A link that stays in the folder is followed (on kernels that can check where it leads).
  file = folder->open_file("SD-Link.TXT", error);
  if (file) {
    EXPECT_EQ(file->version.size, 7u);
  }

  for (const auto& [name, why] : std::vector<std::pair<const char*, const char*>>{
           {"SD-Absolute.TXT", "leads outside the folder"},
           {"SD-Up.TXT", "leads outside the folder"},
           {"../secret", "not a file name"},
           {"SD-Folder.TXT", "not a plain file"},
           {"SD-Fifo.TXT", "not a plain file"},  // and opening it did not wait for a writer
           {"SD-Missing.TXT", "No such file"}}) {
    // Cleared so that the text checked below can only come from this call.
    error.clear();
    EXPECT_FALSE(folder->open_file(name, error)) << name;
    EXPECT_NE(error.find(why), std::string::npos) << name << ": " << error;
  }
  EXPECT_EQ(folder->names(),
            (std::vector<std::string>{"SD-Absolute.TXT", "SD-Dec23.TXT", "SD-Fifo.TXT",
                                      "SD-Folder.TXT", "SD-Link.TXT", "SD-Up.TXT"}));
  EXPECT_TRUE(folder->version_of("SD-Dec23.TXT"));
  EXPECT_FALSE(folder->version_of("SD-Folder.TXT"));
  EXPECT_FALSE(ObservingFolder::open("missing", error));
  EXPECT_NE(error.find("cannot use the folder missing"), std::string::npos);
}

}  // namespace
}  // namespace velnard::web
