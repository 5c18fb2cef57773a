/*
 * Checks minisign key parsing and signature verification against files made by the real minisign
 * tool. The fixture gives each test a fresh key pair and a package in a temporary directory, and
 * failure() turns the outcome of a check into text, empty on success, for comparison with the
 * expected message. Damaged inputs are made by decoding a good file, changing one part and
 * encoding it again.
 */
#include "update_helper/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/temp_dir.h"
#include "update_helper/update_testing.h"

namespace update_helper {
namespace {

// Replaces line `index` of a Base64-wrapped text file.
std::string editLine(const std::string& base64File, std::size_t index,
                     const std::function<std::string(std::string)>& edit) {
  // Skips `index` newlines to find the line, then swaps in the edited text and leaves its newline
  // alone. The file must have that many newlines: when find() returns npos, adding 1 wraps `start`
  // to 0 and the count begins again from the top.
  std::string text = fromBase64(base64File);
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  std::size_t end = text.find('\n', start);
  text.replace(start, end - start, edit(text.substr(start, end - start)));
  return base64(text);
}

class MinisignTest : public ::testing::Test {
 protected:
  MinisignTest() : keys_(dir_.path()), package_(dir_.path() / "korvi.deb") {
    writeFile(package_, std::string(300000, 'k') + "the package");
  }

  // Verifies the file at `path` with the given key and signature texts.
  static void verify(const std::filesystem::path& path, const std::string& key,
                     const std::string& signature) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Parsing and verifying can both throw and `fd` is a plain int, so it has to be closed here
    // before the exception goes on.
    try {
      verifyFile(fd, parsePublicKey(key), signature);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }

  // The text of the error verifying throws, or "" when it verifies.
  static std::string failure(const std::filesystem::path& path, const std::string& key,
                             const std::string& signature) {
    // Only SignatureError becomes text; another exception, such as the std::invalid_argument of a
    // bad key, leaves this method and fails the test.
    try {
      verify(path, key, signature);
    } catch (const SignatureError& error) {
      return error.what();
    }
    return "";
  }

  // Must stay first: the constructor builds the keys and the package path from this directory, and
  // members are initialized in the order they are declared.
  base::TempDir dir_;
  MinisignKeys keys_;
  std::filesystem::path package_;
};

TEST_F(MinisignTest, BothAlgorithmsVerifyWithEveryFormOfTheKeyFile) {
  std::string key = keys_.publicKeyBase64();
  std::string keyFile = keys_.publicKeyFile();
  // The untrusted comment varies (minisign drops leading zeros of the key id), so the
  // Base64 is 152 or 148 characters; CRLF line ends make it longer again.
  std::string shortComment =
      editLine(key, 0, [](std::string line) { return line.substr(0, line.size() - 3); });
  std::string crlf;
  for (char c : keyFile) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A line break inside the outer Base64 itself, unlike the CRLF form, which changes the text that
  // is encoded.
  std::string wrapped = key.substr(0, 76) + "\n" + key.substr(76) + "\n";
  // Three bytes fewer are exactly one Base64 group of four characters fewer, which proves that the
  // edit reached the encoded length.
  ASSERT_EQ(shortComment.size(), key.size() - 4);

  std::string prehashed = keys_.sign(package_);
  std::string legacy = keys_.sign(package_, true);
  for (const std::string& form : {key, shortComment, base64(crlf), wrapped}) {
    EXPECT_EQ(failure(package_, form, prehashed), "") << fromBase64(form);
    EXPECT_EQ(failure(package_, form, legacy), "") << fromBase64(form);
  }
}

TEST_F(MinisignTest, EmptyPackagesVerify) {
  std::filesystem::path empty = dir_.path() / "empty";
  writeFile(empty, "");
  EXPECT_EQ(failure(empty, keys_.publicKeyBase64(), keys_.sign(empty)), "");
  EXPECT_EQ(failure(empty, keys_.publicKeyBase64(), keys_.sign(empty, true)), "");
}

TEST_F(MinisignTest, RefusesWhatWasNotSignedByTheKey) {
  std::string key = keys_.publicKeyBase64();
  std::string signature = keys_.sign(package_);
  std::string legacy = keys_.sign(package_, true);

  base::TempDir otherDir;
  MinisignKeys other(otherDir.path());
  std::filesystem::path edited = dir_.path() / "edited.deb";
  std::string bytes = readFile(package_);
  // Offset 1000 lies in the run of 'k', so flipping the lowest bit gives a 'j' and the size stays
  // the same.
  bytes[1000] ^= 1;
  writeFile(edited, bytes);

  // The second line holds algorithm, key id and signature; the fourth the global one.
  auto withSignatureLine = [](const std::string& file,
                              const std::function<std::string(std::string)>& edit) {
    // There are two layers of Base64: editLine() undoes the one around the whole file, and this
    // undoes the one around the line, so `edit` sees raw bytes: 2 of algorithm, 8 of key id, then
    // the signature.
    return editLine(file, 1, [&](std::string line) { return base64(edit(fromBase64(line))); });
  };
  auto ourKeyId = parsePublicKey(key).keyId;
  std::string ourId(reinterpret_cast<const char*>(ourKeyId.data()), ourKeyId.size());
  std::string signatureText = fromBase64(signature);
  // The search starts before the final newline, so it finds the one that ends the third line; the
  // text is kept up to and including it.
  std::string withoutGlobal =
      signatureText.substr(0, signatureText.rfind('\n', signatureText.size() - 2) + 1);

  // A foreign key is reported as kDifferentKey by its key id; once our id is patched in, only the
  // signature itself can give it away, hence kSignatureFailed. The truncated case drops 40
  // characters, a multiple of four, so the rest is still whole Base64 groups. Likewise the line
  // cut to 64 characters still decodes, to 48 bytes.
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string signature;
    std::string_view expected;
  } cases[] = {
      {"another key", package_, other.sign(package_), kDifferentKey},
      {"another key, legacy", package_, other.sign(package_, true), kDifferentKey},
      {"another key under our key id", package_,
       withSignatureLine(
           other.sign(package_),
           [&](std::string raw) { return raw.substr(0, 2) + ourId + raw.substr(10); }),
       kSignatureFailed},
      {"an edited package", edited, signature, kSignatureFailed},
      {"an edited package, legacy", edited, legacy, kSignatureFailed},
      {"an edited trusted comment", package_,
       editLine(signature, 2, [](std::string line) { return line + " edited"; }), kSignatureFailed},
      {"a truncated signature", package_, signature.substr(0, signature.size() - 40),
       kSignatureFailed},
      {"the signature line cut short", package_,
       editLine(signature, 1, [](std::string line) { return line.substr(0, 64); }),
       kSignatureFailed},
      {"no global signature", package_, base64(withoutGlobal), kSignatureFailed},
      {"an unknown algorithm", package_,
       withSignatureLine(signature, [](std::string raw) { return "EX" + raw.substr(2); }),
       kSignatureFailed},
      {"legacy bytes claimed as prehashed", package_,
       withSignatureLine(legacy, [](std::string raw) { return "ED" + raw.substr(2); }),
       kSignatureFailed},
      {"not Base64", package_, "not a signature!", kSignatureFailed},
      {"empty", package_, "", kSignatureFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.file, key, c.signature), c.expected) << c.name;
  }
}

TEST(MinisignKeyTest, RefusesWhatIsNotAPublicKey) {
  // The two-line texts have the right shape but too little key data: "RWQ=" holds two bytes and
  // "AAAA" three, where a minisign key line holds 42.
  for (std::string text :
       {std::string(""), base64("just text\n"), base64("untrusted comment: x\nRWQ=\n"),
        base64("untrusted comment: x\nAAAA\n"), std::string("not Base64")}) {
    EXPECT_THROW(parsePublicKey(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace update_helper
