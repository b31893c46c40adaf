#include "net/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.h"

namespace velnard::net {
namespace {

using testing::TempFolder;

std::optional<Credentials> read(const TempFolder& folder, const std::string& content, mode_t mode,
                                std::string& error) {
  folder.write("auth", content);
  chmod((folder.path() / "auth").c_str(), mode);
  return read_credentials(folder.path() / "auth", error);
}

TEST(Credentials, UserOnTheFirstLinePasswordOnTheSecond) {
  TempFolder folder;
  std::string error;
  for (const char* content :
       {"station-a\nhunter 2:x\n", "station-a\r\nhunter 2:x\r\n", "station-a\nhunter 2:x"}) {
    const std::optional<Credentials> c = read(folder, content, 0600, error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->user, "station-a");
    EXPECT_EQ(c->password, "hunter 2:x");
  }
  const std::optional<Credentials> no_password = read(folder, "station-a\n", 0400, error);
  ASSERT_TRUE(no_password) << error;
  EXPECT_EQ(no_password->password, "");
}

TEST(Credentials, RefusesAFileOthersCanReadAndNeverShowsTheSecret) {
  TempFolder folder;
  const struct {
    std::string content;
    mode_t mode;
    const char* error;
  } kCases[] = {
      {"station-a\nhunter2\n", 0644,
       "can be read or changed by other users; make it private "
       "with: chmod 600"},
      {"station-a\nhunter2\n", 0620, "can be read or changed by other users"},
      {"\nhunter2\n", 0600, "has no user name on its first line"},
      {"station-a\nhun\x01ter2\n", 0600, "holds a control character"},
      {std::string(5000, 'x'), 0600, "longer than a user name and a password"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(read(folder, c.content, c.mode, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(read_credentials(folder.path() / "missing", error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_FALSE(read_credentials(folder.path(), error));
}

}  // namespace
}  // namespace velnard::net
