// Test fixtures: a console that keeps its warnings, and a scratch folder that
// is the working directory (where the program writes its files) for one test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/services/console.h"

namespace velnard {

class RecordingConsole : public Console {
 public:
  void print(std::string_view text) override { printed += text; }
  void warn(std::string_view line) override { warnings.emplace_back(line); }

  std::string printed;
  std::vector<std::string> warnings;
};

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "velnard-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(folder_);
  }

  // The file's lines; a last line without its line end is kept with a "?" mark.
  static std::vector<std::string> lines_of(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::string all = text.str(), line;
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(all.substr(start, end - start));
    if (start < all.size()) lines.push_back(all.substr(start) + "?");
    return lines;
  }

  // The names in the scratch folder, sorted.
  std::vector<std::string> folder_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path home_;
  std::filesystem::path folder_;
};

}  // namespace velnard
