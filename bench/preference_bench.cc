// How long a preference change holds the interface thread. Baseline: the same change made
// synchronous (setItem followed by flush, so the caller waits for write, fsync, rename and
// the directory fsync). Measured: setItem alone, the writer thread doing the disk work.
// Also a burst of changes (a usage count per reply during a long import) and its flush.
//
//   build/bench/preference_bench [CHANGES]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/preference_file.h"
#include "base/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Stats {
  double median;
  double p99;
};

Stats summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

std::string usageRecord(int i) {
  return R"({"chatInput":)" + std::to_string(i * 120) + R"(,"chatOutput":)" +
         std::to_string(i * 80) + R"(,"parserInput":0,"parserOutput":0})";
}

}  // namespace

int main(int argc, char** argv) {
  int changes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  base::TempDir dir("korvi-prefbench");
  base::PreferenceFile prefs(dir.path() / "preferences.json");
  prefs.setItem("korvi_settings", std::string(600, 'x'));
  prefs.flush();

  std::vector<double> sync;
  std::vector<double> async;
  for (int i = 0; i < changes; ++i) {
    auto start = Clock::now();
    prefs.setItem("korvi_usage", usageRecord(i));
    prefs.flush();
    sync.push_back(micros(Clock::now() - start));
  }
  for (int i = 0; i < changes; ++i) {
    auto start = Clock::now();
    prefs.setItem("korvi_usage", usageRecord(i));
    async.push_back(micros(Clock::now() - start));
    prefs.flush();  // outside the timed part: each change meets an idle writer
  }
  auto burstStart = Clock::now();
  for (int i = 0; i < changes; ++i) prefs.setItem("korvi_usage", usageRecord(i));
  auto burstIssued = Clock::now();
  prefs.flush();
  auto burstDone = Clock::now();

  auto s = summarize(sync);
  auto a = summarize(async);
  std::printf("changes: %d\n", changes);
  std::printf("synchronous change (baseline): median %.1f us, p99 %.1f us\n", s.median, s.p99);
  std::printf("setItem on the interface thread: median %.1f us, p99 %.1f us\n", a.median, a.p99);
  std::printf("ratio (median): %.4f\n", a.median / s.median);
  std::printf("burst of %d changes: issued in %.1f us, on disk after %.1f us (%.4f of %d syncs)\n",
              changes, micros(burstIssued - burstStart), micros(burstDone - burstStart),
              micros(burstDone - burstStart) / (s.median * changes), changes);
  return 0;
}
