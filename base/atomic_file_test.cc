/*
 * Exercises the atomic file calls on a real temporary directory, a fresh one for each test. The
 * helpers read back contents, mode bits and the number of directory entries, the last of which
 * reveals a forgotten temporary file. Failures are checked by the step they report, so a test also
 * pins how far the call got.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "base/temp_dir.h"
#include "base/unique_fd.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// stat follows links, so for a link this is the mode of the file it points to.
mode_t modeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// Names that start with a dot are counted, which is what makes a leftover ".name.XXXXXX" visible.
std::size_t entriesIn(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Catches only FileStepError; another exception passes through and fails the test. The final
// return merely satisfies the signature once the failure is recorded.
FileStep failedStep(const std::function<void()>& call, int* error = nullptr) {
  try {
    call();
  } catch (const FileStepError& failure) {
    if (error) *error = failure.code().value();
    return failure.step();
  }
  ADD_FAILURE() << "no failure";
  return FileStep::kCreate;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so it is fixed for predictable modes (0666 without 022
  // is 0644) and put back afterwards.
  void SetUp() override { previousMask_ = ::umask(022); }
  void TearDown() override { ::umask(previousMask_); }

  TempDir dir_{"korvi-atomic"};
  mode_t previousMask_ = 0;
};

TEST_F(AtomicFileTest, ModesAreGivenKeptFromTheReplacedFileOrAsANewFileGetsThem) {
  const fs::path fresh = dir_.path() / "fresh.json";
  replaceFile(fresh, "one");
  EXPECT_EQ(contentsOf(fresh), "one");
  EXPECT_EQ(modeOf(fresh), 0644U);  // 0666 less the umask

  ::chmod(fresh.c_str(), 0640);
  replaceFile(fresh, "two");
  EXPECT_EQ(contentsOf(fresh), "two");
  EXPECT_EQ(modeOf(fresh), 0640U);

  // A given mode wins over the 0640 the old file has by now.
  replaceFile(fresh, "three", {.mode = 0600});
  EXPECT_EQ(modeOf(fresh), 0600U);
  EXPECT_EQ(entriesIn(dir_.path()), 1U);
}

TEST_F(AtomicFileTest, ALinkIsReplacedItselfOrFollowedAsAWriteInPlaceWould) {
  const fs::path real = dir_.path() / "real.md";
  const fs::path link = dir_.path() / "link.md";
  replaceFile(real, "old");
  ::chmod(real.c_str(), 0640);
  // The link holds the relative name "real.md", which resolves against the link's directory and
  // not the working directory.
  fs::create_symlink(real.filename(), link);
  replaceFile(link, "followed", {.followLink = true});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contentsOf(real), "followed");
  EXPECT_EQ(modeOf(real), 0640U);

  replaceFile(link, "in its place");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(contentsOf(link), "in its place");
  EXPECT_EQ(modeOf(link), 0644U);  // a new file: the link's target lends it nothing
  EXPECT_EQ(contentsOf(real), "followed");
}

TEST_F(AtomicFileTest, ReadersSeeTheOldFileOrTheNewOneNeverAMix) {
  const fs::path file = dir_.path() / "shared";
  // Large enough that reading spans many system calls, so replacements can happen in mid-read. The
  // reader still gets one whole version, because its open stream stays on the file it opened after
  // a rename. Two different letters make a mix detectable.
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024, 'b');
  replaceFile(file, a);
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!done) {
      const std::string seen = contentsOf(file);
      if (seen != a && seen != b) ++torn;
    }
  });
  // Starts with b, as a is already in place, so every round changes the contents.
  for (int i = 0; i < 50; ++i) replaceFile(file, i % 2 ? a : b);
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(AtomicFileTest, FailuresNameTheirStepAndLeaveNothingBehind) {
  int error = 0;
  const fs::path missing = dir_.path() / "no" / "such" / "file";
  // The parent directory does not exist, so making the temporary file fails at once with ENOENT.
  EXPECT_EQ(failedStep([&] { replaceFile(missing, "x"); }, &error), FileStep::kCreate);
  EXPECT_EQ(error, ENOENT);

  // A directory in the way of the file: everything but the rename succeeds.
  const fs::path blocked = dir_.path() / "blocked";
  fs::create_directory(blocked);
  std::ofstream(blocked / "inside") << "kept";
  EXPECT_EQ(failedStep([&] { replaceFile(blocked, "x"); }), FileStep::kPlace);
  // The one entry is the directory "blocked" itself.
  EXPECT_EQ(entriesIn(dir_.path()), 1U);  // no temporary file left
  EXPECT_EQ(contentsOf(blocked / "inside"), "kept");
}

TEST_F(AtomicFileTest, CreatingOnceLeavesWhatIsThereAlone) {
  const fs::path token = dir_.path() / "token";
  EXPECT_TRUE(createFileOnce(token, "first\n", 0600));
  EXPECT_EQ(modeOf(token), 0600U);
  EXPECT_FALSE(createFileOnce(token, "second\n", 0600));
  EXPECT_EQ(contentsOf(token), "first\n");

  const fs::path link = dir_.path() / "link";
  fs::create_symlink("nowhere", link);  // even a dangling link counts as there
  EXPECT_FALSE(createFileOnce(link, "x", 0600));
  EXPECT_TRUE(fs::is_symlink(link));
  // The token and the link; neither refused attempt left its temporary file.
  EXPECT_EQ(entriesIn(dir_.path()), 2U);
}

TEST_F(AtomicFileTest, AFileWrittenElsewhereIsPlacedOverItsTarget) {
  const fs::path target = dir_.path() / "program";
  const fs::path staged = dir_.path() / ".program.update";
  replaceFile(target, "old program");
  std::ofstream(staged) << "new program";
  // A read-only descriptor is enough, since placeFile only fsyncs it.
  UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_CLOEXEC));
  placeFile(fd.get(), staged, target);
  EXPECT_EQ(contentsOf(target), "new program");
  EXPECT_FALSE(fs::exists(staged));

  // The staged name went with the first placement, but the descriptor is still open: the fsync
  // succeeds and the rename is what fails.
  EXPECT_EQ(failedStep([&] { placeFile(fd.get(), staged, target); }), FileStep::kPlace);
}

}  // namespace
}  // namespace base
