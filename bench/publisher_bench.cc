// The publisher's cost for the atoms of a 5,000-atom session, measured in one run:
// - the patch after one atom changes (a relevance mark): the time of the flush that builds
//   and sends it, and the bytes of the script the bridge runs in the page;
// - against the baseline of publishing the whole atom list (the page attaching: every row
//   encoded and sent), its time and bytes.
// Aim: the patch at most 2 KB and at most 1/100 of the whole list's time.
//
// Usage: publisher_bench [rounds]   (default 100; medians are compared)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "bench/corpus.h"
#include "platform/sql_service.h"
#include "store/atom_store.h"
#include "store/database.h"
#include "store/history.h"
#include "store/link_store.h"
#include "store/session_store.h"
#include "ui/command_bridge.h"
#include "ui/published_stores.h"
#include "ui/publisher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Roots with nine children each, titled and written as a parsed page's sections are.
std::vector<model::Atom> sessionAtoms(const std::string& sessionId, std::size_t count) {
  std::vector<model::Atom> atoms;
  atoms.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    model::Atom atom;
    atom.id = "aaaaaaaa-0000-4000-8000-" + std::to_string(100000000000 + i);
    atom.session_id = sessionId;
    atom.timestamp = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    atom.title = "Section " + std::to_string(i) + " " + bench::fillerText(24, i);
    atom.body = bench::fillerText(280, i + 3);
    atom.raw_content = bench::fillerText(400, i + 5);
    if (i % 10 != 0) {
      atom.parent_id = atoms[i - i % 10].id;
      atom.depth = 1;
    }
    atom.children_parsed = true;
    atom.x = static_cast<double>(i % 10) * 320;
    atom.y = static_cast<double>(i / 10) * 200;
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(store::Database& db, int rounds) {
  store::SessionStore sessions;
  store::History history;
  store::LinkStore links(db, sessions);
  store::AtomStore atoms(db, history, links);
  const store::Session session = sessions.createSession("Bench");
  base::runUntilComplete(db.saveSession(session));
  atoms.addAtoms(sessionAtoms(session.id, 5000), store::AtomSource::kStored);

  ui::CommandBridge bridge("publisher-bench-key");
  std::size_t sentBytes = 0;
  bridge.setScriptRunner([&](const std::string& script) { sentBytes = script.size(); });
  ui::Publisher publisher(bridge);
  publisher.publish<ui::AtomsCollection>({&atoms, &sessions},
                                         [&] { return ui::activeSessionAtoms(atoms, sessions); });
  base::Json listen = {
      {"key", bridge.key()},
      {"cmd", "plugin:event|listen"},
      {"args", {{"event", "korvi://state"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}}};
  base::runUntilComplete(bridge.call(listen.dump(), "korvi://localhost/index.html"));

  // Each side in a loop of its own: a patch follows other patches, as while a user edits,
  // not a whole list that has just filled the caches with its 3 MB.
  std::vector<double> wholeTimes, patchTimes;
  std::size_t wholeBytes = 0, patchBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    publisher.sync();
    auto start = Clock::now();
    publisher.flush();
    wholeTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    wholeBytes = sentBytes;
  }
  for (int round = 0; round < rounds; ++round) {
    atoms.toggleRelevant(atoms.atoms()[static_cast<std::size_t>(round * 37 % 5000)]->id);
    auto start = Clock::now();
    publisher.flush();
    patchTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    patchBytes = sentBytes;
  }
  base::runUntilComplete(atoms.idle());

  const double whole = median(wholeTimes), patch = median(patchTimes);
  std::printf("whole atom list (5,000 atoms): %8.3f ms, %9zu bytes\n", whole, wholeBytes);
  std::printf("patch after one atom changes:  %8.3f ms, %9zu bytes (aim: at most 2048)\n", patch,
              patchBytes);
  std::printf(
      "ratio patch / whole list: time 1/%.0f, bytes 1/%.0f (aim: at most 1/100 of the time)\n",
      whole / patch, static_cast<double>(wholeBytes) / static_cast<double>(patchBytes));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  auto home = std::filesystem::temp_directory_path() /
              ("korvi-publisher-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  {
    platform::SqlService service;
    store::Database db(service);
    measure(db, rounds);
  }
  std::filesystem::remove_all(home);
  return 0;
}
