// Test support for the interface stores: every store wired together over the real SQL
// service on a private korvi.db, with a parse model each test scripts, and helpers to make
// atoms and read rows back. One fixture per test.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/atom_store.h"
#include "store/clipboard.h"
#include "store/database_testing.h"
#include "store/expansion.h"
#include "store/history.h"
#include "store/link_store.h"
#include "store/session_store.h"

namespace store {

// The parse model a test scripts: each function is unset (and fails the test if called)
// until the test assigns it.
struct ScriptedModel {
  AtomModel calls;
  int callCount = 0;
  AtomModel wired();
};

class StoresFixture : public DatabaseFixture {
 protected:
  StoresFixture();
  // Background writes finish before the stores go away.
  void TearDown() override { settle(); }

  // A session record, written to the database.
  void addSession(const std::string& id);
  // A plain atom of session "s1" (or the one given) with the given parent.
  static model::Atom atom(const std::string& id, std::optional<std::string> parent = std::nullopt,
                          const std::string& session = "s1");
  static model::Atom placed(model::Atom a, double x, double y);
  // Adds, writes and snapshots the atoms, as an undoable change does.
  void addSaved(std::vector<model::Atom> atoms);
  // Waits for every background write of the atom store.
  void settle() { run(atoms.idle()); }
  // Ids of the stored atoms, sorted.
  std::vector<std::string> storedIds();
  // The stored x and y of an atom; nothing when the row or its position is missing.
  std::optional<Position> storedPosition(const std::string& id);
  Position at(const std::string& id) const;
  int depth(const std::string& id) const { return atoms.find(id)->depth; }
  std::optional<std::string> parent(const std::string& id) const {
    return atoms.find(id)->parent_id;
  }
  static std::vector<std::string> ids(const std::vector<AtomPtr>& list);
  // The stored row of an atom of "s1" as the database loads it.
  std::optional<model::Atom> stored(const std::string& id);
  static model::Atom deep(model::Atom a, int d);
  static model::Atom withRaw(model::Atom a, std::string raw);
  // Every stored row of "s1" is the atom in memory, and no other row is stored.
  void expectStoredAsMemory();

  ScriptedModel script;
  SessionStore sessions;
  History history;
  LinkStore links{db, sessions};
  AtomStore atoms{db, history, links};
  Expansions expansions{atoms, script.wired()};
  Clipboard clipboard{atoms};
};

}  // namespace store
