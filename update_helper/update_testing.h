// Test support for updates, made with the real tools: key pairs and signatures from the
// minisign command-line tool (signature files in the form the update manifests carry, the
// Base64 of the whole file), Debian packages from dpkg-deb, and scratch roots for dpkg to
// install into, so that no test changes the machine. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace update_helper {

// The path of `name` on $PATH; throws std::runtime_error when there is none.
std::string findProgram(std::string_view name);

// Runs a command-line tool found on $PATH; throws std::runtime_error with its output when
// it fails.
void runTool(std::vector<std::string> argv);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The names in `dir`, sorted; none when it does not exist.
std::vector<std::string> filesIn(const std::filesystem::path& dir);

// Standard Base64 with padding.
std::string base64(std::string_view bytes);
std::string fromBase64(std::string_view text);

// A Debian package made by dpkg-deb in `dir`, holding /usr/share/korvi/marker with the
// text "{name} {version}\n".
std::filesystem::path makeDebPackage(const std::filesystem::path& dir, const std::string& name,
                                     const std::string& version);

// An empty dpkg installation root: `path()/var/lib/dpkg` is its administrative directory,
// and `var/cache` holds the helper's staging directory.
class DpkgRoot {
 public:
  explicit DpkgRoot(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }
  // dpkg's "{Status} {Version}" of an installed package, or "" when it is unknown.
  std::string status(const std::string& package) const;

 private:
  std::filesystem::path path_;
};

class MinisignKeys {
 public:
  // A new key pair, "key.pub" and "key.sec" in `dir`.
  explicit MinisignKeys(const std::filesystem::path& dir);
  // An existing pair.
  MinisignKeys(std::filesystem::path publicFile, std::filesystem::path secretFile);

  // The public-key file as text, and as the Base64 the settings carry.
  std::string publicKeyFile() const;
  std::string publicKeyBase64() const;

  // Signs `file` and answers the Base64 of the signature file; the signature file itself
  // is written beside it as "{file}.minisig".
  std::string sign(const std::filesystem::path& file, bool legacy = false) const;

 private:
  std::filesystem::path public_;
  std::filesystem::path secret_;
};

}  // namespace update_helper
