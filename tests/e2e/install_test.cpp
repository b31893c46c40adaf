// cmake --install into folders of its own, as a package would install it and as a user
// installs it into the home folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

namespace fs = std::filesystem;

// Runs a shell command line with stdout and stderr into files; the exit status.
int shell(const std::string& command, const fs::path& out, const fs::path& err) {
  // Each run overwrites both files, so a caller must read them before the next call. The single
  // quotes keep paths with spaces in one piece.
  const int status =
      std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  // system() returns a wait status, not the exit code: an exit with 3 arrives as 768 and is
  // unpacked to 3. A shell ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside the std::string
// concatenations below may overlap; they copy between separate strings (GCC
// bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

// The folders where systemd looks for a user's units, for the home folder `home`.
std::string user_unit_paths(const fs::path& home, const fs::path& out, const fs::path& err) {
  const int status = shell("env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_DATA_DIRS HOME='" +
                               home.string() + "' systemd-analyze --user unit-paths",
                           out, err);
  EXPECT_EQ(status, 0) << slurp(err);
  return "\n" + slurp(out);
}

TEST(Install, PutsProgramsManualPagesDemoAndUnitsUnderThePrefix) {
  TempFolder folder;
  const fs::path home = folder.path() / "home";
  const fs::path out = folder.path() / "out", err = folder.path() / "err";
  const std::string unit_paths = user_unit_paths(home, out, err);
  struct Case {
    const char* what;
    fs::path prefix;
    const char* units;         // where they go, under the prefix
    const char* not_units;     // and not
    std::vector<fs::path> at;  // where systemd looks for them, for such a prefix
  };
  const fs::path local = home / ".local";
  for (const Case& c : {Case{"a system prefix",
                             folder.path() / "usr",
                             "lib/systemd/user",
                             "share/systemd",
                             {"/usr/local/lib/systemd/user", "/usr/lib/systemd/user"}},
                        Case{"a prefix in the home folder",
                             local,
                             "share/systemd/user",
                             "lib/systemd",
                             {local / "share/systemd/user"}}}) {
    SCOPED_TRACE(c.what);
    for (const fs::path& looked_in : c.at)
      EXPECT_NE(unit_paths.find("\n" + looked_in.string() + "\n"), std::string::npos)
          << looked_in << " is not in\n"
          << unit_paths;
    const fs::path prefix = c.prefix;
    ASSERT_EQ(shell("HOME='" + home.string() + "' '" + CMAKE_COMMAND + "' --install '" +
                        VELNARD_BUILD_DIR + "' --prefix '" + prefix.string() + "'",
                    out, err),
              0)
        << slurp(err);

    for (const char* program :
         {"velnard", "velnard-view", "velnard-web", "velnard-net", "velnard-search"}) {
      const fs::path path = prefix / "bin" / program;
      ASSERT_TRUE(fs::exists(path)) << path;
      for (const char* option : {"--version", "-V"}) {
        EXPECT_EQ(shell("'" + path.string() + "' " + option, out, err), 0) << program << option;
        EXPECT_EQ(slurp(out), std::string(program) + " 1.05\n") << program << " " << option;
      }
    }
    // Every page of docs/man goes into the man folder of its section, and renders without a
    // warning, in man's own checks and in all of groff's (a stray escape in an example).
    for (const fs::directory_entry& source :
         fs::directory_iterator(fs::path(VELNARD_SOURCE_DIR) / "docs/man")) {
      const std::string name = source.path().filename().string();
      const char section = name.back();
      if (section < '1' || section > '8') continue;
      const fs::path path = prefix / "share/man" / (std::string("man") + section) / name;
      ASSERT_TRUE(fs::exists(path)) << path;
      EXPECT_EQ(shell("MANWIDTH=80 man --warnings -l '" + path.string() + "'", out, err), 0);
      EXPECT_EQ(slurp(err), "") << name;
      EXPECT_NE(slurp(out).find("NAME"), std::string::npos) << name;
      if (section == '1') {
        EXPECT_NE(slurp(out).find("EXIT STATUS"), std::string::npos) << name;
      }
      EXPECT_EQ(shell("groff -man -ww -z '" + path.string() + "'", out, err), 0);
      EXPECT_EQ(slurp(out) + slurp(err), "") << name;
    }
    for (const char* page : {"man1/velnard.1", "man1/velnard-view.1", "man1/velnard-web.1",
                             "man1/velnard-net.1", "man1/velnard-search.1", "man5/velnard.cfg.5"}) {
      EXPECT_TRUE(fs::exists(prefix / "share/man" / page)) << page;
    }
    for (const char* file : {"VELNARD.CFG", "demo.env"}) {
      EXPECT_EQ(slurp(prefix / "share/velnard/demo" / file),
                slurp(fs::path(VELNARD_SOURCE_DIR) / "tools/demo" / file))
          << file;
    }

    // The units start the programs installed with them, and systemd finds nothing wrong in
    // them; they are in one place only.
    const fs::path units = prefix / c.units;
    EXPECT_FALSE(fs::exists(prefix / c.not_units));
    const fs::path unit = units / "velnard@.service";
    const std::string text = slurp(unit);
    EXPECT_NE(text.find("\nExecStart=" + (prefix / "bin/velnard").string() + "\n"),
              std::string::npos)
        << text;
    for (const char* line : {"WorkingDirectory=%h/%I", "Restart=on-failure", "KillSignal=SIGTERM"})
      EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    const fs::path web_unit = units / "velnard-web@.service";
    const std::string web_text = slurp(web_unit);
    EXPECT_NE(web_text.find("\nExecStart=" + (prefix / "bin/velnard-web").string() +
                            " %h/%I $VELNARD_WEB_OPTIONS\n"),
              std::string::npos)
        << web_text;
    const fs::path net_unit = units / "velnard-net@.service";
    const std::string net_text = slurp(net_unit);
    EXPECT_NE(net_text.find("\nExecStart=" + (prefix / "bin/velnard-net").string() +
                            " %h/%I $VELNARD_NET_OPTIONS\n"),
              std::string::npos)
        << net_text;
    for (const auto& [installed, name] : {std::pair{unit, "velnard@observing.service"},
                                          std::pair{web_unit, "velnard-web@observing.service"},
                                          std::pair{net_unit, "velnard-net@observing.service"}}) {
      const fs::path instance = folder.path() / name;
      fs::copy_file(installed, instance, fs::copy_options::overwrite_existing);
      EXPECT_EQ(shell("systemd-analyze verify --man=no '" + instance.string() + "'", out, err), 0)
          << slurp(err);
      EXPECT_EQ(slurp(out) + slurp(err), "") << name;
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace velnard::testing
