/*
 * Exercises the token functions against real files, each file test in a temporary directory of its
 * own, checking contents, permission bits and what stands beside the file. Two helpers set up and
 * read back file modes. The tests go from the token's form and randomness through first start,
 * concurrent starts and pasted tokens to refused files, replacement and comparison.
 */
#include "platform/extract_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "base/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using base::TempDir;

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the mode changes. Any existing contents are truncated.
void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

unsigned modeOf(const fs::path& path) {
  // Zeroed, so a failed stat answers mode 0, which matches none of the modes expected below. stat
  // follows symbolic links: for a link this would be the mode of its target.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(ExtractTokenTest, FormIsThirtyThreeLowerCaseLettersAndDigitsWithOneUnderscore) {
  struct Case {
    std::string token;
    bool valid;
  };
  // The first is 16 + 1 + 16 characters; the second shows that the underscore may stand anywhere,
  // even first. The bad ones mostly break one rule at a time, so that each rule is seen to matter.
  const std::vector<Case> cases = {
      {"abcdefghijklmnop_qrstuvwxyz012345", true},
      {"_bcdefghijklmnopqrstuvwxyz0123456", true},
      {"abcdefghijklmnopqrstuvwxyz012345", false},   // 32, no underscore
      {"abcdefghijklmnopqrstuvwxyz0123456", false},  // no underscore
      {"abcdefghijklmnop_qrstuvwxyz01234_", false},  // two
      {"Abcdefghijklmnop_qrstuvwxyz012345", false},  // upper case
      {"abcdefghijklmnop_qrstuvwxyz01234-", false},
      {"abcdefghijklmnop_qrstuvwxyz0123456", false},  // 34
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isExtractTokenForm(c.token), c.valid) << c.token;
}

TEST(ExtractTokenTest, GeneratedTokensHaveTheFormAndDiffer) {
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 500; ++i) {
    auto token = generateExtractToken();
    ASSERT_TRUE(isExtractTokenForm(token)) << token;
    seen.insert(token);
    characters.insert(token.begin(), token.end());
  }
  EXPECT_EQ(seen.size(), 500U);
  // 500 tokens carry 16,000 random characters, about 444 for each of the 36 letters and digits if
  // they are drawn evenly, so a missing one points at the generator and not at chance.
  EXPECT_EQ(characters.size(), 37U);  // every letter and digit turns up, and the underscore
}

TEST(ExtractTokenTest, FirstStartStoresAnOwnerOnlyTokenThatLaterStartsReuse) {
  TempDir dir;
  auto first = loadOrCreateExtractToken(dir.path());
  EXPECT_TRUE(isExtractTokenForm(first));
  auto file = dir.path() / "extract-token";
  EXPECT_EQ(modeOf(file), 0600U);
  EXPECT_EQ(loadOrCreateExtractToken(dir.path()), first);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ExtractTokenTest, CopiesStartingTogetherAgreeOnOneToken) {
  TempDir dir;
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (auto& token : tokens) {
    // Capturing the loop reference binds to the vector's element, not to the loop variable, so it
    // stays valid after the iteration. Each thread writes its own element, and the vector is not
    // resized meanwhile.
    threads.emplace_back([&] { token = loadOrCreateExtractToken(dir.path()); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& token : tokens) EXPECT_EQ(token, tokens[0]);
}

TEST(ExtractTokenTest, TokenTheUserPastedIsUsedAndKeptOwnerOnly) {
  TempDir dir;
  auto file = dir.path() / "extract-token";
  // The line ending of a Windows editor and a mode readable by others: the first must be trimmed
  // from the answer, the second tightened to 0600 by loading.
  writeFile(file, "zyxwvutsrqponmlk_jihgfedcba987654\r\n", fs::perms(0644));
  EXPECT_EQ(loadOrCreateExtractToken(dir.path()), "zyxwvutsrqponmlk_jihgfedcba987654");
  EXPECT_EQ(modeOf(file), 0600U);
}

TEST(ExtractTokenTest, MalformedStoredTokenIsRefusedWithoutQuotingIt) {
  TempDir dir;
  // An empty file, 22 characters with hyphens, and a text far over the length of 33.
  for (const std::string& text :
       std::vector<std::string>{"", "secret-but-not-a-token", std::string(10'000, 'a')}) {
    writeFile(dir.path() / "extract-token", text, fs::perms(0600));
    try {
      loadOrCreateExtractToken(dir.path());
      ADD_FAILURE() << "accepted " << text.size() << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("must be 33 lower-case letters"), std::string::npos);
      // Every string contains the empty one, so searching for it would always succeed and fail the
      // check.
      if (!text.empty()) {
        EXPECT_EQ(std::string(e.what()).find(text), std::string::npos);
      }
    }
  }
}

// Another process puts a link (or a pipe) where the token file goes: it is refused, and the
// mode of what the link points to is left alone.
TEST(ExtractTokenTest, OnlyARegularFileIsReadAndNothingElseHasItsModeChanged) {
  TempDir dir;
  auto file = dir.path() / "extract-token";
  auto target = dir.path() / "someone-elses-file";
  // The target holds a well-formed token, so a refusal can only come from the link itself, and its
  // 0644 would turn into 0600 if the mode were changed through the link.
  writeFile(target, "zyxwvutsrqponmlk_jihgfedcba987654\n", fs::perms(0644));
  fs::create_symlink(target, file);
  EXPECT_THROW(loadOrCreateExtractToken(dir.path()), std::runtime_error);
  EXPECT_EQ(modeOf(target), 0644U);
  fs::remove(file);
  // A dangling link looks like a missing file to code that follows it; creating the token through
  // it would make "nowhere" appear.
  fs::create_symlink(dir.path() / "nowhere", file);
  EXPECT_THROW(loadOrCreateExtractToken(dir.path()), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  fs::remove(file);
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so such
  // an open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_THROW(loadOrCreateExtractToken(dir.path()), std::runtime_error);
}

TEST(ExtractTokenTest, ANewTokenReplacesTheFileOrALinkInItsPlaceOwnerOnly) {
  TempDir dir;
  auto file = dir.path() / "extract-token";
  const auto old = loadOrCreateExtractToken(dir.path());
  const auto fresh = replaceExtractToken(dir.path());
  EXPECT_TRUE(isExtractTokenForm(fresh));
  EXPECT_NE(fresh, old);
  EXPECT_EQ(loadOrCreateExtractToken(dir.path()), fresh);
  EXPECT_EQ(modeOf(file), 0600U);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A link put in its place is replaced, and what it pointed to is left as it was.
  auto target = dir.path() / "someone-elses-file";
  writeFile(target, "kept\n", fs::perms(0644));
  fs::remove(file);
  fs::create_symlink(target, file);
  const auto third = replaceExtractToken(dir.path());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(loadOrCreateExtractToken(dir.path()), third);
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(modeOf(target), 0644U);

  EXPECT_THROW(replaceExtractToken(dir.path() / "absent"), std::runtime_error);
}

TEST(ExtractTokenTest, MissingDirectoryIsAnError) {
  TempDir dir;
  EXPECT_THROW(loadOrCreateExtractToken(dir.path() / "absent"), std::runtime_error);
}

TEST(ExtractTokenTest, MatchingIsExact) {
  const std::string expected = "abcdefghijklmnop_qrstuvwxyz012345";
  EXPECT_TRUE(extractTokenMatches(expected, expected));
  EXPECT_FALSE(extractTokenMatches("ABCDEFGHIJKLMNOP_QRSTUVWXYZ012345", expected));
  // A prefix of 32 characters and an extension to 34: neither may match on the part they share
  // with the expected token.
  EXPECT_FALSE(extractTokenMatches(expected.substr(0, 32), expected));
  EXPECT_FALSE(extractTokenMatches(expected + "6", expected));
  EXPECT_FALSE(extractTokenMatches("", ""));
}

}  // namespace
}  // namespace platform
