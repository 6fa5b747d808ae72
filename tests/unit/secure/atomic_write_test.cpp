/*
 * Checks that AtomicWrite gives the file exactly the requested mode whatever the umask, creates
 * missing parent directories as 0700, and replaces old content whole. On failure it must report
 * the errno, keep the old file, and leave no ".velko-" entry behind. ScopedUmask and
 * ScopedFileSizeLimit change process-wide state and restore it when they go out of scope. ReadFile
 * must stop at its byte limit and report a missing file as not found, naming the path.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "secure/files.h"
#include "tests/support/support.h"

namespace velko::secure {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// lstat reads the entry itself rather than a link target. Masking with 07777 keeps the permission,
// setuid, setgid and sticky bits and drops the file type.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Only direct entries are listed. The tests treat any name starting with ".velko-" as a leftover
// temporary.
std::vector<std::string> TempFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".velko-")) names.push_back(name);
  }
  return names;
}

class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back. The mask is per process, not
  // per thread.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicWrite, GivesExactModeWhateverTheUmask) {
  // Under 0277, a create mode of 0644 would become 0644 & 0500 = 0400, so getting the exact modes
  // shows the mode is set regardless of the umask.
  ScopedUmask umask(0277);
  TempDir dir;
  for (mode_t mode : {0600, 0644, 0400, 0755}) {
    const std::string path = dir / ("file" + std::to_string(mode));
    ASSERT_TRUE(AtomicWrite(path, "content", mode));
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(ReadFileText(path), "content");
  }
}

TEST(AtomicWrite, CreatesMissingParentsWith0700AndLeavesExistingOnes) {
  ScopedUmask umask(0277);
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "kept").c_str(), 0755), 0);
  // chmod is needed because mkdir itself is subject to the 0277 umask. The test then checks that
  // AtomicWrite leaves this existing directory at 0755.
  ASSERT_EQ(::chmod((dir / "kept").c_str(), 0755), 0);
  const std::string path = dir / "kept/a/b/file";
  ASSERT_TRUE(AtomicWrite(path, "x", 0600));
  EXPECT_EQ(ReadFileText(path), "x");
  EXPECT_EQ(ModeOf(dir / "kept"), 0755u);
  EXPECT_EQ(ModeOf(dir / "kept/a"), 0700u);
  EXPECT_EQ(ModeOf(dir / "kept/a/b"), 0700u);
}

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir / "file";
  // The old content is longer than the new, so leftover tail bytes would show an in-place
  // overwrite. The old 0644 mode must also give way to 0600.
  WriteFileText(path, "a much longer old content");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(AtomicWrite(path, "new", 0600));
  EXPECT_EQ(ReadFileText(path), "new");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

TEST(AtomicWrite, WritesLargeAndEmptyData) {
  TempDir dir;
  // 5 MiB plus 3 bytes, followed by an empty write to the same path, so the empty result proves
  // the large file was replaced.
  const std::string large(5 * 1024 * 1024 + 3, 'z');
  for (const std::string& data : {large, std::string()}) {
    ASSERT_TRUE(AtomicWrite(dir / "file", data, 0600));
    EXPECT_EQ(ReadFileText(dir / "file"), data);
  }
}

// Limits the size of files this process writes; a write past it fails with EFBIG.
class ScopedFileSizeLimit {
 public:
  // SIGXFSZ is ignored because, by default, it ends the process when the limit is passed. With it
  // ignored, the write fails with EFBIG instead. Only the soft limit is lowered.
  explicit ScopedFileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

// The parent "kept" is a regular file, so the path fails with ENOTDIR. "sub" is a directory, so
// writing it fails with EISDIR. A 100-byte limit fails the 4096-byte write with EFBIG while the
// 3-byte old file stays.
TEST(AtomicWrite, FailureLeavesOldContentAndNoTemporary) {
  struct Case {
    const char* name;
    const char* target;  // relative to the temporary directory
    const char* kept;    // a file holding "old" that must survive
    int expected_errno;
    bool limit_file_size = false;
  };
  const Case cases[] = {
      {"parent is a file", "kept/file", "kept", ENOTDIR},
      {"target is a directory", "sub", "sub/kept", EISDIR},
      {"write fails", "kept", "kept", EFBIG, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Creates the kept file's parent, such as "sub". For "kept" this is the temporary directory
    // itself.
    std::filesystem::create_directories(std::filesystem::path(dir / c.kept).parent_path());
    WriteFileText(dir / c.kept, "old");
    std::optional<ScopedFileSizeLimit> limit;
    if (c.limit_file_size) limit.emplace(100);
    auto written = AtomicWrite(dir / c.target, std::string(4096, 'n'), 0600);
    // The limit is lifted before any file is read back, so checks and later cases run without it.
    limit.reset();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), c.expected_errno) << written.error().message();
    EXPECT_EQ(ReadFileText(dir / c.kept), "old");
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
  }
}

TEST(AtomicWrite, FailureInReadOnlyDirectoryLeavesOldFile) {
  // A directory at 0500 lets the file be read but not created, so creating the temporary fails
  // with EACCES for any user but root.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  TempDir dir;
  const std::string locked = dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
  WriteFileText(locked + "/file", "old");
  ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
  auto written = AtomicWrite(locked + "/file", "new", 0600);
  ::chmod(locked.c_str(), 0700);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), EACCES);
  EXPECT_EQ(ReadFileText(locked + "/file"), "old");
  EXPECT_TRUE(TempFilesIn(locked).empty());
}

TEST(ReadFile, ReadsAtMostTheLimit) {
  TempDir dir;
  WriteFileText(dir / "file", "0123456789");
  // The limit caps the bytes returned. A limit at or above the file size returns the whole file
  // without error.
  EXPECT_EQ(ReadFile(dir / "file", 4).value(), "0123");
  EXPECT_EQ(ReadFile(dir / "file", 10).value(), "0123456789");
  EXPECT_EQ(ReadFile(dir / "file", 100).value(), "0123456789");
}

TEST(ReadFile, MissingFileIsNotFoundAndNamesThePath) {
  TempDir dir;
  auto read = ReadFile(dir / "missing", 10);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().IsNotFound());
  EXPECT_NE(read.error().message().find(dir / "missing"), std::string::npos) << read.error().message();
}

}  // namespace
}  // namespace velko::secure
