// Start-up time: from exec to the first painted frame of the page, for korvi and for the
// bare WebKitGTK window of bare_webkit_window.cc, measured alternately in the same run.
// Each program prints "first-paint {CLOCK_MONOTONIC ns}" once its page has painted (korvi
// does so when KORVI_REPORT_FIRST_PAINT is set); the time before exec is taken here on the
// same clock. Prints each program's median over the runs and the ratio korvi / bare.
//
//   scripts/with-test-services.sh build/bench/startup_bench [RUNS]
//
// Needs DISPLAY. Both programs run in one fresh temporary home (XDG_* directories), so
// the runs after the first start with warm caches, as a user's would.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/temp_dir.h"

namespace {

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts `binary`, waits for its first-paint line (at most 30 s), stops it. Milliseconds.
std::optional<double> measure(const std::string& binary) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  long long start = monotonicNs();
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::optional<double> elapsed;
  if (child > 0) {
    alarm(30);  // a program that never paints ends the read below with EINTR
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    while (lines && std::fgets(line, sizeof line, lines)) {
      long long painted = 0;
      if (std::sscanf(line, "first-paint %lld", &painted) == 1) {
        elapsed = static_cast<double>(painted - start) / 1e6;
        break;
      }
    }
    alarm(0);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (lines) std::fclose(lines);
  } else {
    close(out[0]);
  }
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr,
                 "startup_bench needs DISPLAY: run it under scripts/with-test-services.sh\n");
    return 1;
  }
  struct sigaction onAlarm {};
  onAlarm.sa_handler = [](int) {};  // no SA_RESTART: the alarm interrupts the read
  sigaction(SIGALRM, &onAlarm, nullptr);

  const base::TempDir scratch("korvi-startup-bench");
  const std::filesystem::path& home = scratch.path();
  for (const char* dir : {"config", "data", "cache"})
    std::filesystem::create_directories(home / dir);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("KORVI_REPORT_FIRST_PAINT", "1", 1);

  struct Program {
    const char* name;
    std::string binary;
    std::vector<double> times;
  } programs[] = {{"korvi", KORVI_BINARY, {}}, {"bare WebKitGTK window", BARE_BINARY, {}}};

  for (int run = 0; run < runs; ++run) {
    for (auto& program : programs) {
      auto ms = measure(program.binary);
      if (!ms) {
        std::fprintf(stderr, "%s did not report its first paint\n", program.name);
        return 1;
      }
      program.times.push_back(*ms);
    }
  }

  for (const auto& program : programs) {
    std::printf("%-24s median %7.1f ms over %d runs (", program.name, median(program.times), runs);
    for (std::size_t i = 0; i < program.times.size(); ++i)
      std::printf("%s%.0f", i ? " " : "", program.times[i]);
    std::printf(")\n");
  }
  double ratio = median(programs[0].times) / median(programs[1].times);
  std::printf("ratio korvi / bare      %.2f (aim: at most 1.50)\n", ratio);
  return 0;
}
