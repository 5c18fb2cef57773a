// The open formats against the session file, on one 5,000-atom session (a root, 50 sections
// of 99 atoms each three levels deep, bodies of 200 to 2,000 characters, 500 links with
// notes, every atom placed and coloured): writing it as a canvas and as a Markdown outline,
// and reading the canvas back, each against the session file's own writer or reader on the
// same session (the baseline). Median of ROUNDS rounds (default 7).
//
// Usage: formats_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "store/canvas_file.h"
#include "store/markdown_outline.h"
#include "store/session_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The in-memory input that every writer is given. Atoms are kept in creation order, so the atom at
// index n has the id "a" followed by n, which the link building relies on.
struct Session {
  store::Session session;
  std::vector<model::Atom> atoms;
  std::vector<store::SkiaLink> links;
};

// Appends one letter per step, cycling through the alphabet from an offset set by the seed, with a
// space after every sixth letter and a newline instead after every sixtieth. The size is checked
// only before a step, and a step can add two characters, so the result may be one byte over:
// asking for 6 gives 7.
std::string words(std::size_t bytes, std::size_t seed) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += static_cast<char>('a' + (seed + i) % 26);
    if (i % 6 == 5) out += (i % 60 == 59) ? '\n' : ' ';
  }
  return out;
}

Session sample() {
  Session s;
  s.session.id = "s";
  s.session.title = "Benchmark";
  // Returns the id by value, because a later push_back may reallocate the vector and would leave a
  // reference into it dangling.
  auto add = [&](std::optional<std::string> parent, int depth) {
    model::Atom atom;
    atom.id = "a" + std::to_string(s.atoms.size());
    atom.title = "Section " + std::to_string(s.atoms.size());
    // The length depends on the index and stays within 200 to 1,999: atom 50 gets 200 + 1850 %
    // 1800 = 250.
    atom.body = words(200 + (s.atoms.size() * 37) % 1800, s.atoms.size());
    atom.parent_id = std::move(parent);
    atom.session_id = "s";
    atom.timestamp = static_cast<std::int64_t>(s.atoms.size());
    atom.depth = depth;
    // A grid 50 columns wide: atom 123 falls in column 23, row 2, at x = 7190, y = 204.
    atom.x = 60.0 + 310 * (s.atoms.size() % 50);
    atom.y = 60.0 + 72 * (s.atoms.size() / 50);
    // Alternates two colour notations, so both forms pass through the writers.
    atom.color = s.atoms.size() % 2 ? "#2b7fd4" : "rgba(43,127,212,0.52)";
    s.atoms.push_back(std::move(atom));
    return s.atoms.back().id;
  };
  const std::string root = add(std::nullopt, 0);
  for (int section = 0; section < 50; ++section) {
    const std::string top = add(root, 1);
    // 33 groups of one middle atom and two leaves give the 99 atoms below each section.
    for (int child = 0; child < 33; ++child) {
      const std::string mid = add(top, 2);
      add(mid, 3);
      add(mid, 3);
    }
  }
  while (s.atoms.size() < 5000) add(root, 1);
  for (std::size_t i = 0; i < 500; ++i) {
    // The last link joins atoms 3493 and 3496, so the indices stay inside the vector.
    s.links.push_back({"l" + std::to_string(i), s.atoms[i * 7].id, s.atoms[i * 7 + 3].id, "s",
                       "note " + std::to_string(i)});
  }
  return s;
}

// Needs at least one round, since the middle element is read unconditionally. An even count yields
// the upper of the two middle times.
double medianMs(int rounds, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 in atoi and is then raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const Session s = sample();
  // Both texts are built before any timing, so the read figures contain no writing.
  const std::string sessionFile = store::serializeSessionFile(s.session, s.atoms, s.links);
  const std::string canvas = store::serializeCanvasFile(s.session, s.atoms, s.links);
  // Gathers the result sizes so that the measured work has a visible use; the exit status depends
  // on it.
  std::size_t sink = 0;

  const double writeBase = medianMs(
      rounds, [&] { sink += store::serializeSessionFile(s.session, s.atoms, s.links).size(); });
  const double writeCanvas = medianMs(
      rounds, [&] { sink += store::serializeCanvasFile(s.session, s.atoms, s.links).size(); });
  const double writeOutline =
      medianMs(rounds, [&] { sink += store::markdownOutline(s.atoms, s.links, true).size(); });
  const double readBase =
      medianMs(rounds, [&] { sink += store::readSessionFile(sessionFile).atoms.size(); });
  const double readCanvas = medianMs(
      rounds, [&] { sink += store::readCanvasFile(canvas, "Benchmark").file.atoms.size(); });

  std::printf("5,000 atoms, 500 links; session file %.1f MB, canvas %.1f MB\n",
              static_cast<double>(sessionFile.size()) / 1e6,
              static_cast<double>(canvas.size()) / 1e6);
  std::printf("%-34s %9s %9s\n", "", "ms", "ratio");
  std::printf("%-34s %9.1f %9s\n", "write session file (baseline)", writeBase, "1.00");
  std::printf("%-34s %9.1f %9.2f\n", "write canvas", writeCanvas, writeCanvas / writeBase);
  std::printf("%-34s %9.1f %9.2f\n", "write Markdown outline", writeOutline,
              writeOutline / writeBase);
  std::printf("%-34s %9.1f %9s\n", "read session file (baseline)", readBase, "1.00");
  std::printf("%-34s %9.1f %9.2f\n", "read canvas", readCanvas, readCanvas / readBase);
  return sink == 0 ? 1 : 0;
}
