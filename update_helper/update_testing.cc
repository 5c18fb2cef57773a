/*
 * Builds the material for update tests by running real command-line tools. runTool() finds a
 * program on PATH, runs it through runProcess() and turns a failing exit into an exception, so the
 * helpers that make packages, keys and signatures need no checks of their own. Results pass
 * through files: a tool writes one, and readFile() and base64() turn it into the text a test hands
 * on.
 */
#include "update_helper/update_testing.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "update_helper/process.h"

namespace update_helper {

std::string findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + std::string(name);
    // An empty PATH entry, as in "/a::/b", is skipped and not taken for the current directory.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(std::string(name) + " is not installed (scripts/install-deps.sh)");
}

void runTool(std::vector<std::string> argv) {
  // runProcess() does no search of its own, so the name is replaced by a full path. `argv` must
  // not be empty.
  argv[0] = findProgram(argv[0]);
  ProcessResult result = runProcess(argv, std::nullopt);
  if (!result.succeeded()) {
    throw std::runtime_error(argv[0] + " failed: " + result.output);
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With an error code given, a directory that cannot be opened yields the end iterator, so a
  // missing one gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL: three bytes need 5, cut to 4 characters below,
  // and empty input needs 1, cut to 0.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string fromBase64(std::string_view text) {
  // Decoding never makes text longer, so its own size is room enough; `length` gives the real size
  // afterwards.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // Line breaks are skipped, so wrapped Base64 decodes too. With a null end pointer, libsodium
  // reports unread trailing characters as an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64");
  }
  out.resize(length);
  return out;
}

std::filesystem::path makeDebPackage(const std::filesystem::path& dir, const std::string& name,
                                     const std::string& version) {
  // Name and version are part of the directory name, so trees of different packages in one `dir`
  // stay apart.
  std::filesystem::path tree = dir / ("tree-" + name + "-" + version);
  std::filesystem::create_directories(tree / "DEBIAN");
  std::filesystem::create_directories(tree / "usr/share/korvi");
  writeFile(tree / "DEBIAN/control",
            "Package: " + name + "\nVersion: " + version +
                "\nArchitecture: all\nMaintainer: Korvi Tests <tests@korvi.invalid>\n"
                "Description: a package for the update tests\n");
  writeFile(tree / "usr/share/korvi/marker", name + " " + version + "\n");
  std::filesystem::path deb = dir / (name + "_" + version + "_all.deb");
  // --root-owner-group records the files as root's although an ordinary user builds the package.
  // For "korvi" and "1.0" the result is korvi_1.0_all.deb.
  runTool({"dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
  std::filesystem::remove_all(tree);
  return deb;
}

DpkgRoot::DpkgRoot(std::filesystem::path path) : path_(std::move(path)) {
  std::filesystem::create_directories(path_ / "var/lib/dpkg/updates");
  std::filesystem::create_directories(path_ / "var/lib/dpkg/info");
  std::filesystem::create_directories(path_ / "var/cache");
  // An empty status file is a database with no packages installed.
  writeFile(path_ / "var/lib/dpkg/status", "");
}

std::string DpkgRoot::status(const std::string& package) const {
  // --admindir points the query at this root and not at the machine's own database. The format has
  // no newline, so the output can be compared as it is, for example "install ok installed 1.0".
  ProcessResult query =
      runProcess({findProgram("dpkg-query"), "--admindir=" + (path_ / "var/lib/dpkg").string(),
                  "-W", "-f=${Status} ${Version}", package},
                 std::nullopt);
  return query.succeeded() ? query.output : "";
}

MinisignKeys::MinisignKeys(const std::filesystem::path& dir)
    : public_(dir / "key.pub"), secret_(dir / "key.sec") {
  // -W makes a key without a password, as nobody could answer a prompt with standard input at
  // /dev/null; -f replaces an existing pair.
  runTool({"minisign", "-G", "-W", "-f", "-p", public_.string(), "-s", secret_.string()});
}

MinisignKeys::MinisignKeys(std::filesystem::path publicFile, std::filesystem::path secretFile)
    : public_(std::move(publicFile)), secret_(std::move(secretFile)) {}

std::string MinisignKeys::publicKeyFile() const {
  return readFile(public_);
}

std::string MinisignKeys::publicKeyBase64() const {
  // Encodes the whole file, comment line included, so the key inside it is Base64 twice over.
  return base64(publicKeyFile());
}

std::string MinisignKeys::sign(const std::filesystem::path& file, bool legacy) const {
  std::filesystem::path signatureFile = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S",          "-s", secret_.string(),
                                "-m",       file.string(), "-x", signatureFile.string()};
  // Position 2 is just after "-S", which gives: minisign -S -l -s and so on.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  runTool(std::move(argv));
  // Read back at once, because signing the same file again, as tests do for the legacy form,
  // writes to the same path.
  return base64(readFile(signatureFile));
}

}  // namespace update_helper
