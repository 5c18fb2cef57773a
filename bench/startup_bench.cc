// Start-up time, for korvi and for the bare WebKitGTK window of bare_webkit_window.cc,
// measured alternately in the same run: from exec to the first painted frame of the page,
// and for korvi also to the first frame with the demo session's cards drawn (what a user
// waits for). Each program prints "first-paint {CLOCK_MONOTONIC ns}" once its page has
// painted, and korvi "cards-drawn {ns}" once the cards are in a painted frame (both when
// KORVI_REPORT_FIRST_PAINT is set); the time before exec is taken here on the same clock.
// Prints each median over the runs and the ratios against the bare window's first paint.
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

// Starts `binary`, waits until it has printed each of `marks` (at most 30 s in all), stops
// it. Milliseconds from exec to each mark, or nothing when one is missing.
std::optional<std::vector<double>> measure(const std::string& binary,
                                           const std::vector<std::string>& marks) {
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
  std::vector<double> elapsed(marks.size(), -1);
  std::size_t seen = 0;
  if (child > 0) {
    alarm(30);  // a program that never reports ends the read below with EINTR
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    while (seen < marks.size() && lines && std::fgets(line, sizeof line, lines)) {
      char mark[64];
      long long at = 0;
      if (std::sscanf(line, "%63s %lld", mark, &at) != 2) continue;
      for (std::size_t i = 0; i < marks.size(); ++i) {
        if (marks[i] == mark && elapsed[i] < 0) {
          elapsed[i] = static_cast<double>(at - start) / 1e6;
          ++seen;
        }
      }
    }
    alarm(0);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (lines) std::fclose(lines);
  } else {
    close(out[0]);
  }
  if (seen < marks.size()) return std::nullopt;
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
    std::vector<std::string> marks;
    std::vector<std::vector<double>> times;  // per mark, per run
  } programs[] = {{"korvi", KORVI_BINARY, {"first-paint", "cards-drawn"}, {}},
                  {"bare WebKitGTK window", BARE_BINARY, {"first-paint"}, {}}};

  for (int run = 0; run < runs; ++run) {
    for (auto& program : programs) {
      auto ms = measure(program.binary, program.marks);
      if (!ms) {
        std::fprintf(stderr, "%s did not report every mark\n", program.name);
        return 1;
      }
      program.times.resize(program.marks.size());
      for (std::size_t i = 0; i < ms->size(); ++i) program.times[i].push_back((*ms)[i]);
    }
  }

  for (const auto& program : programs) {
    for (std::size_t i = 0; i < program.marks.size(); ++i) {
      const auto& times = program.times[i];
      std::printf("%-22s %-12s median %7.1f ms over %d runs (", program.name,
                  program.marks[i].c_str(), median(times), runs);
      for (std::size_t j = 0; j < times.size(); ++j) std::printf("%s%.0f", j ? " " : "", times[j]);
      std::printf(")\n");
    }
  }
  const double bare = median(programs[1].times[0]);
  std::printf("ratio korvi first paint / bare   %.2f (aim: at most 1.50)\n",
              median(programs[0].times[0]) / bare);
  std::printf("ratio korvi cards drawn / bare   %.2f (aim: at most 1.50)\n",
              median(programs[0].times[1]) / bare);
  return 0;
}
