// The tests' scratch folders (tests/common/test_files.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/test_files.h"

namespace {

// A scratch folder goes with everything in it, whatever characters the temporary
// folder's path holds: a quote in TMPDIR once left every scratch folder behind.
TEST(ScratchDirectory, RemovedWithWhatItHoldsUnderAnyTemporaryFolder) {
  ScratchDirectory outer;
  const std::string base = outer.Path("it's a folder");
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved = tmpdir != nullptr ? tmpdir : "";
  setenv("TMPDIR", base.c_str(), 1);
  std::string path;
  {
    ScratchDirectory scratch;
    path = scratch.path();
    std::ofstream(scratch.Path("a file")) << "sound";
    EXPECT_EQ(mkdir(scratch.Path("a folder").c_str(), 0700), 0);
  }
  if (tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(path.rfind(base + "/", 0), 0u) << path << " is not in TMPDIR";
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
