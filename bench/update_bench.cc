// Update packages: verifying and downloading a large package, on loopback only.
//
// For a package of 1 MiB (the baseline) and one of SIZE MiB, each step runs in a child
// process of its own (forked while the parent has no thread), so the peak memory printed
// is that step's alone:
//   verify     the minisign signature in its default, prehashed form (read in pieces)
//   legacy     a legacy signature over the raw bytes (the file is mapped, not copied)
//   download   check and download through the update service from an HTTPS server in the
//              same child, which streams the file from disk
// Prints each step's time and peak resident memory, the ratio of the large package's peak
// to the baseline's, and the verification speed against `minisign -V` of the same file.
//
//   update_bench [SIZE_MIB]     (default 500)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/http_client.h"
#include "platform/https_server_testing.h"
#include "platform/update_service.h"
#include "update_helper/minisign.h"
#include "update_helper/process.h"
#include "update_helper/update_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Measure {
  double seconds = 0;
  long peakKb = 0;
};

long peakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Runs `step` in a child process and answers its time and peak memory.
Measure inChild(const std::function<void()>& step) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) std::exit(3);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    auto start = Clock::now();
    try {
      step();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "step failed: %s\n", error.what());
      ::_exit(1);
    }
    Measure result{std::chrono::duration<double>(Clock::now() - start).count(), peakKb()};
    if (::write(pipeFds[1], &result, sizeof result) != sizeof result) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Measure result;
  bool got = ::read(pipeFds[0], &result, sizeof result) == sizeof result;
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  return result;
}

void writePackage(const fs::path& path, std::size_t mib) {
  std::string block(1u << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < mib; ++i) {
    block[0] = static_cast<char>(i);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

void verify(const fs::path& file, const std::string& key, const std::string& signature) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  update_helper::verifyFile(fd, update_helper::parsePublicKey(key), signature);
  ::close(fd);
}

void download(const fs::path& file, const std::string& key, const std::string& signature,
              const fs::path& downloads) {
  platform::HttpsServer server;
  server.route("/korvi.deb", platform::HttpsRoute{200, {}, "", false, file, {}});
  base::OrderedJson manifest{
      {"version", "1.0.2"}, {"url", server.url("/korvi.deb")}, {"signature", signature}};
  server.route("/check", platform::HttpsRoute{200, {}, manifest.dump(), false, {}, {}});
  platform::UpdateSettings settings;
  settings.endpoint = server.url("/check");
  settings.publicKey = key;
  settings.caFile = server.caFile().string();
  settings.currentVersion = "1.0.1";
  settings.downloadDir = downloads;
  platform::CurlHttp http;
  platform::UpdateService service(http, settings);
  auto info = base::runUntilComplete(service.check({}));
  if (!info) throw std::runtime_error("no update offered");
  std::uint64_t received = 0;
  base::runUntilComplete(service.download(
      info->rid, [&](const base::UpdateEvent& event) { received += event.chunkLength; }));
  if (received != fs::file_size(file)) throw std::runtime_error("short download");
}

double secondsOf(const std::function<void()>& run) {
  auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  base::TempDir dir;
  update_helper::MinisignKeys keys(dir.path());
  std::string key = keys.publicKeyBase64();

  struct Package {
    std::size_t mib;
    fs::path file;
    std::string signature;
    std::string legacy;
  };
  std::vector<Package> packages;
  for (std::size_t mib : {std::size_t{1}, size}) {
    Package package{mib, dir.path() / ("package-" + std::to_string(mib)), "", ""};
    writePackage(package.file, mib);
    package.legacy = keys.sign(package.file, true);
    package.signature = keys.sign(package.file);
    packages.push_back(std::move(package));
  }

  std::printf("%-10s %8s %10s %12s\n", "step", "MiB", "time", "peak memory");
  std::vector<std::vector<Measure>> rows(3);
  for (const auto& package : packages) {
    rows[0].push_back(inChild([&] { verify(package.file, key, package.signature); }));
    rows[1].push_back(inChild([&] { verify(package.file, key, package.legacy); }));
    rows[2].push_back(
        inChild([&] { download(package.file, key, package.signature, dir.path() / "downloads"); }));
  }
  const char* names[] = {"verify", "legacy", "download"};
  for (std::size_t step = 0; step < rows.size(); ++step) {
    for (std::size_t i = 0; i < packages.size(); ++i) {
      std::printf("%-10s %8zu %8.3f s %9.1f MiB\n", names[step], packages[i].mib,
                  rows[step][i].seconds, rows[step][i].peakKb / 1024.0);
    }
    std::printf(
        "%-10s peak memory ratio %zu MiB / 1 MiB: %.2f\n", names[step], size,
        static_cast<double>(rows[step][1].peakKb) / static_cast<double>(rows[step][0].peakKb));
  }

  std::string minisign = update_helper::findProgram("minisign");
  fs::path publicFile = dir.path() / "key.pub";
  const Package& large = packages.back();
  double cli = secondsOf([&] {
    auto result = update_helper::runProcess(
        {minisign, "-V", "-q", "-p", publicFile.string(), "-m", large.file.string()}, std::nullopt);
    if (!result.succeeded()) std::exit(1);
  });
  std::printf("verify %zu MiB: %.3f s against minisign -V %.3f s: ratio %.2f\n", size,
              rows[0][1].seconds, cli, rows[0][1].seconds / cli);
  return 0;
}
