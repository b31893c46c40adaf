/*
 * Checks how the access token is loaded, compared and found in request headers. Loading takes a
 * file name and a value from the environment, and returns a token, an error text, or neither when
 * no source is given. The file tests set real permission bits, since the loader decides by them.
 * The remaining tests work on strings alone.
 */
#include "web/access_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_folder.h"

namespace velnard::web {
namespace {

using velnard::testing::TempFolder;

// Twenty characters, so above the minimum of 16, and all of a kind that is allowed.
constexpr const char* kGood = "0123456789abcdef0123";

TEST(AccessToken, FromAFileOnlyItsOwnerCanRead) {
  TempFolder folder;
  // Only the first line counts, and its CR LF must not become part of the token. The bare name in
  // the calls below relies on the temporary folder being the working directory.
  folder.write("token", std::string(kGood) + "\r\nsecond line is not read\n");
  chmod("token", 0600);
  LoadedToken loaded = load_access_token({"token", nullptr});
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.token, kGood);

  // Read permission for the group is enough for a refusal. The content is unchanged, so only the
  // mode can be the reason.
  chmod("token", 0640);
  loaded = load_access_token({"token", nullptr});
  EXPECT_FALSE(loaded.token);
  EXPECT_NE(loaded.error.find("can be read by other users; chmod 600 token"), std::string::npos);

  loaded = load_access_token({"missing", nullptr});
  EXPECT_NE(loaded.error.find("cannot read the token file missing"), std::string::npos);
  loaded = load_access_token({".", nullptr});
  EXPECT_NE(loaded.error.find("not a plain file"), std::string::npos);
}

// A null value means that the environment gives no token; with no file either, that is no error.
// Giving both sources is one, rather than one silently winning.
TEST(AccessToken, FromTheEnvironmentOrNone) {
  EXPECT_EQ(load_access_token({"", kGood}).token, kGood);
  const LoadedToken none = load_access_token({"", nullptr});
  EXPECT_FALSE(none.token);
  EXPECT_EQ(none.error, "");
  EXPECT_NE(load_access_token({"file", kGood}).error.find("give the token once"),
            std::string::npos);
}

// The last three tokens start with 16 good characters, so they pass the length check and are
// refused for the character after those. The %41 is taken literally and not decoded to a letter.
TEST(AccessToken, RefusesWeakOrUnusableTokens) {
  for (const auto& [token, error] :
       std::vector<std::pair<const char*, const char*>>{{"short", "shorter than 16"},
                                                        {"", "shorter than 16"},
                                                        {"0123456789abcdef;x", "may hold only"},
                                                        {"0123456789abcdef x", "may hold only"},
                                                        {"0123456789abcdef%41", "may hold only"}}) {
    const LoadedToken loaded = load_access_token({"", token});
    EXPECT_FALSE(loaded.token) << token;
    EXPECT_NE(loaded.error.find(error), std::string::npos) << token << ": " << loaded.error;
  }
}

// Covers a missing last character, an extra one, and a wrong one at either end. The appended zero
// byte would go unnoticed in a comparison that stops at the end of a C string.
TEST(AccessToken, MatchesOnlyTheWholeToken) {
  const std::string token = kGood;
  EXPECT_TRUE(token_matches(token, token));
  EXPECT_FALSE(token_matches("", token));
  EXPECT_FALSE(token_matches(token.substr(0, token.size() - 1), token));
  EXPECT_FALSE(token_matches(token + "4", token));
  EXPECT_FALSE(token_matches(token + std::string(1, '\0'), token));
  std::string last_wrong = token;
  last_wrong.back() = 'x';
  EXPECT_FALSE(token_matches(last_wrong, token));
  std::string first_wrong = token;
  first_wrong.front() = 'x';
  EXPECT_FALSE(token_matches(first_wrong, token));
}

// The word Bearer matches in any case and spaces around the token are dropped. A cookie must match
// by its whole name, so xvelnard_token is not taken for velnard_token. Anything not found gives an
// empty text.
TEST(AccessToken, FoundInTheHeaders) {
  EXPECT_EQ(bearer_token("Bearer abc"), "abc");
  EXPECT_EQ(bearer_token("bearer  abc "), "abc");
  EXPECT_EQ(bearer_token("Basic abc"), "");
  EXPECT_EQ(bearer_token("Bearer "), "");
  EXPECT_EQ(cookie_token("velnard_token=abc"), "abc");
  EXPECT_EQ(cookie_token("theme=dark; velnard_token=abc; other=1"), "abc");
  EXPECT_EQ(cookie_token("xvelnard_token=abc"), "");
  EXPECT_EQ(cookie_token("velnard_token"), "");
  EXPECT_EQ(cookie_token(""), "");
}

}  // namespace
}  // namespace velnard::web
