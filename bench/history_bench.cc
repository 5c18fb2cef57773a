// The undo history's cost, measured in one run:
// 1. Memory: a 1,000-atom session whose root holds a 2 MB page; one state is what the atom
//    store holds after loading it. Then 50 snapshots are pushed with one small edit between
//    each (a relevance mark, a moved card, an edited title, in turn). The history's memory is
//    what stays allocated once the store has let go of its own state: the snapshots and the
//    atom values only they still hold. Prints both and their ratio; the aim is at most 1.2.
// 2. Time: applySnapshot of a 5,000-atom state (an undo and a redo, each rewriting every
//    atom in the database), against the baseline of one saveAtoms of the same 5,000 atoms.
//
// Memory is counted by replacing the global allocation functions for this program.
//
// Usage: history_bench [rounds]   (default 5; the median round of each side is compared)
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/temp_dir.h"
#include "bench/corpus.h"
#include "platform/sql_service.h"
#include "store/atom_store.h"
#include "store/database.h"
#include "store/history.h"
#include "store/link_store.h"
#include "store/session_store.h"

namespace {

std::atomic<long long> liveBytes{0};

void* allocate(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  liveBytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  liveBytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}

namespace {

using Clock = std::chrono::steady_clock;

// A root holding `rootBytes` and children in three levels below it.
std::vector<model::Atom> session(std::size_t count, std::size_t rootBytes,
                                 const std::string& prefix) {
  std::vector<model::Atom> atoms;
  atoms.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    model::Atom atom;
    atom.id = prefix + "-0000-4000-8000-" + std::to_string(100000000000 + i);
    atom.session_id = "bench";
    atom.timestamp = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    atom.title = "Section " + std::to_string(i) + " " + bench::fillerText(20, i);
    atom.body = bench::fillerText(i == 0 ? 200 : 300, i + 3);
    atom.raw_content = i == 0 ? bench::fillerText(rootBytes, 1) : bench::fillerText(400, i + 5);
    if (i > 0) {
      std::size_t parent = i / 10;
      atom.parent_id = atoms[parent].id;
      atom.depth = atoms[parent].depth + 1;
    }
    atom.children_parsed = true;
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Stores {
  explicit Stores(store::Database& db) : links(db, sessions), atoms(db, history, links) {}
  store::SessionStore sessions;
  store::History history;
  store::LinkStore links;
  store::AtomStore atoms;
};

void measureMemory(store::Database& db) {
  Stores stores(db);
  auto& atoms = stores.atoms;
  const long long before = liveBytes;
  atoms.addAtoms(session(1000, 2 * 1024 * 1024, "aaaaaaaa"), store::AtomSource::kStored);
  const long long stateBytes = liveBytes - before;

  atoms.pushSnapshot();
  for (int i = 1; i < 50; ++i) {
    const std::string& id = atoms.atoms()[static_cast<std::size_t>(1 + i * 17 % 999)]->id;
    switch (i % 3) {
      case 0:
        atoms.toggleRelevant(id);
        atoms.pushSnapshot();
        break;
      case 1:
        atoms.setPosition(id, i * 10.0, i * 20.0);  // pushes
        break;
      case 2:
        base::runUntilComplete(
            atoms.commitAtomEdit(id, "Edited " + std::to_string(i), "short"));  // pushes
        break;
    }
  }
  base::runUntilComplete(atoms.idle());
  atoms.clearSession("bench");
  const long long historyBytes = liveBytes - before;

  std::printf("history memory: one state %.2f MB, 50 snapshots %.2f MB, ratio %.3f (aim <= 1.2)\n",
              stateBytes / 1e6, historyBytes / 1e6, static_cast<double>(historyBytes) / stateBytes);
}

void measureApply(store::Database& db, int rounds) {
  auto input = session(5000, 2000, "bbbbbbbb");
  Stores stores(db);
  auto& atoms = stores.atoms;
  atoms.addAtoms(input, store::AtomSource::kStored);
  base::runUntilComplete(db.saveAtoms(input));
  atoms.pushSnapshot();
  // One atom added and one moved: the undo deletes one row and rewrites 5,000.
  atoms.addAtoms({[&] {
    auto extra = input.back();
    extra.id = "cccccccc-0000-4000-8000-000000000001";
    return extra;
  }()});
  atoms.setPosition(input[1].id, 5, 5);
  base::runUntilComplete(atoms.idle());

  std::vector<double> saves, applies;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    base::runUntilComplete(db.saveAtoms(input));
    saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    for (int step : {-1, 1}) {
      auto snapshot = stores.history.travel(step);
      start = Clock::now();
      base::runUntilComplete(atoms.applySnapshot(*snapshot));
      applies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  const double save = median(saves), apply = median(applies);
  std::printf(
      "applySnapshot of 5,000 atoms: %.1f ms; saveAtoms of the same atoms: %.1f ms; ratio %.2f\n",
      apply, save, apply / save);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const base::TempDir home("korvi-history-bench");
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  {
    platform::SqlService service;
    store::Database db(service);
    store::Session session;
    session.id = "bench";
    session.title = "Bench";
    session.created_at = session.updated_at = 1;
    base::runUntilComplete(db.saveSession(session));
    measureMemory(db);
    measureApply(db, rounds);
  }
  return 0;
}
