// A pending file is written aside and put in place whole, or not at all: without a name
// where the file system allows (nothing left even by kill -9), and under a hidden name
// beside the target where it does not.
#include "media/pending_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/common/test_files.h"

namespace {

const TemporaryKind kKinds[] = {TemporaryKind::UnnamedWherePossible, TemporaryKind::Named};

const char* KindName(TemporaryKind kind) {
  return kind == TemporaryKind::Named ? "named" : "unnamed where possible";
}

// Creates the pending file for `path` and writes `text` into it.
bool WritePending(PendingFile& file, const std::string& path, const std::string& text, std::string& error) {
  const int descriptor = file.Create(path, error);
  if (descriptor < 0) return false;
  const bool written = write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(descriptor) == 0 && written;
}

TEST(PendingFile, PutInPlaceWholeOrNotAtAll) {
  for (TemporaryKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    ScratchDirectory scratch;
    const std::string path = scratch.Path("out.txt");
    std::string error;
    {
      PendingFile file(kind);
      ASSERT_TRUE(WritePending(file, path, "new", error)) << error;
      // An unnamed file shows no name while it is written, and FFmpeg can open it by one.
      if (file.unnamed()) {
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{});
      }
      EXPECT_EQ(FileBytes(file.temporaryPath()), "new");
      ASSERT_TRUE(file.Commit(error)) << error;
    }
    EXPECT_EQ(FileBytes(path), "new");
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.txt"});

    // An existing file is replaced in one step and keeps its permissions.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
      PendingFile file(kind);
      ASSERT_TRUE(WritePending(file, path, "newer", error)) << error;
      ASSERT_TRUE(file.Commit(error)) << error;
    }
    EXPECT_EQ(FileBytes(path), "newer");
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // Never committed: the old file stays, nothing else is left.
    {
      PendingFile file(kind);
      ASSERT_TRUE(WritePending(file, path, "abandoned", error)) << error;
    }
    EXPECT_EQ(FileBytes(path), "newer");
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.txt"});
  }
}

// A file that appears under the name while the new one is written is someone else's:
// it is not replaced.
TEST(PendingFile, AFileThatAppearedMeanwhileIsLeftAlone) {
  for (TemporaryKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    ScratchDirectory scratch;
    const std::string path = scratch.Path("out.txt");
    std::string error;
    PendingFile file(kind);
    ASSERT_TRUE(WritePending(file, path, "ours", error)) << error;
    std::ofstream(path) << "theirs";
    EXPECT_FALSE(file.Commit(error));
    EXPECT_NE(error.find("appeared while the new one was written"), std::string::npos) << error;
    EXPECT_EQ(FileBytes(path), "theirs");
  }
}

// kill -9 while the file is written: no handler runs, and an unnamed file goes with the
// process.
TEST(PendingFile, KilledWriterLeavesNoUnnamedFile) {
  ScratchDirectory scratch;
  const std::string path = scratch.Path("out.txt");
  std::ofstream(path) << "old";
  const pid_t child = fork();
  if (child == 0) {
    PendingFile file;
    std::string error;
    if (!WritePending(file, path, "half", error)) _exit(2);
    if (!file.unnamed()) _exit(3);
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "this file system has no unnamed files";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(FileBytes(path), "old");
}

}  // namespace
