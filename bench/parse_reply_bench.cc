// How long the program takes to turn a model's decomposition reply into atoms (reasoning
// block and fence removed, JSON parsed, items read, parents resolved with cycles broken),
// against parsing the same JSON alone. Replies of 1,000 and 100,000 items, half of them
// nested in one long chain, a few in cycles.
//
//   build/bench/parse_reply_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/parse_model.h"

namespace {

std::string makeReply(std::size_t items) {
  base::Json list = base::Json::array();
  for (std::size_t i = 0; i < items; ++i) {
    base::Json parent = nullptr;
    if (i % 2 == 1) parent = i - 1;                    // a long chain of nested items
    if (i % 97 == 0 && i + 3 < items) parent = i + 3;  // and some cycles
    list.push_back({{"title", "Item " + std::to_string(i)},
                    {"body", "The verbatim text of item " + std::to_string(i) + "."},
                    {"parent_id", parent},
                    {"noise", i % 10 == 0}});
  }
  return "<think>planning the split</think>```json\n" + list.dump() + "\n```";
}

template <typename F>
double medianMs(int rounds, F work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  for (std::size_t items : {std::size_t{1000}, std::size_t{100000}}) {
    std::string reply = makeReply(items);
    std::string bare = model::cleanModelReply(reply);
    std::size_t atoms = 0;
    double baseline = medianMs(rounds, [&] { atoms += base::Json::parse(bare).size(); });
    double full = medianMs(rounds, [&] {
      base::Json parsed = base::Json::parse(model::cleanModelReply(reply));
      atoms += model::modelItemsToAtoms(model::modelItemsFromJson(parsed), "s", 1, "anchor").size();
    });
    std::printf(
        "%6zu items (%5.1f MiB): JSON parse %8.2f ms, reply to atoms %8.2f ms, ratio %.2f\n", items,
        static_cast<double>(reply.size()) / (1 << 20), baseline, full, full / baseline);
    if (atoms == 0) return 1;
  }
  return 0;
}
