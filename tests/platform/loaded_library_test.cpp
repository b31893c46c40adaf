// Libraries loaded when a backend needs them: a missing library or function
// is a reason in words, a present one is called like a linked one.
#include "platform/backends/loaded_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velnard {
namespace {

TEST(LoadedLibrary, FunctionsAreBoundByNameAndWhatIsMissingIsSaid) {
  LoadedLibrary maths;
  std::string error;
  ASSERT_TRUE(maths.load("libm.so.6", error)) << error;
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(maths.bind(cosine, "cos", error)) << error;
  EXPECT_EQ(cosine(0.5), std::cos(0.5));
  EXPECT_FALSE(maths.bind(cosine, "no_such_function", error));
  EXPECT_EQ(error, "libm.so.6 has no no_such_function");

  LoadedLibrary missing;
  EXPECT_FALSE(missing.load("libvelnard-no-such-library.so.0", error));
  EXPECT_NE(error.find("libvelnard-no-such-library.so.0"), std::string::npos) << error;
  EXPECT_FALSE(missing.bind(cosine, "cos", error));
}

}  // namespace
}  // namespace velnard
