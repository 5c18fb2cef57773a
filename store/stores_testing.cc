/*
 * Gives store tests a scripted parse model and helpers that put atoms into memory and the database
 * and read them back. wired() hands out functions that forward to whatever the test has assigned
 * in calls. The fixture's constructor opens the database and stores session s1, to which atoms
 * belong by default, so a test can add atoms right away and then compare the stores with the rows.
 */
#include "store/stores_testing.h"

#include <algorithm>

namespace store {

// Each function looks up calls when it runs, not when it is wired, so a test can assign its script
// after the fixture has built Expansions from the result. The functions capture this, so the
// ScriptedModel must stay in place while they are in use.
AtomModel ScriptedModel::wired() {
  AtomModel out;
  out.decomposeAtom = [this](model::Atom a, std::string s,
                             std::optional<model::DecomposeContext> c) {
    ++callCount;
    // ADD_FAILURE records the failure and carries on, so an unscripted call still needs a result
    // and gets an empty list. callCount includes such calls.
    if (!calls.decomposeAtom) ADD_FAILURE() << "decomposeAtom was not expected";
    return calls.decomposeAtom ? calls.decomposeAtom(std::move(a), std::move(s), std::move(c))
                               : base::ready(std::vector<model::Atom>{});
  };
  out.decomposeInChain = [this](model::Atom a, std::vector<model::ChainLink> chain, std::string s) {
    ++callCount;
    if (!calls.decomposeInChain) ADD_FAILURE() << "decomposeInChain was not expected";
    return calls.decomposeInChain
               ? calls.decomposeInChain(std::move(a), std::move(chain), std::move(s))
               : base::ready(std::vector<model::Atom>{});
  };
  out.retryFirstLevel = [this](model::Atom a, std::string s) {
    ++callCount;
    if (!calls.retryFirstLevel) ADD_FAILURE() << "retryFirstLevel was not expected";
    // The fallback here is an empty optional, which is distinct from a list with no atoms.
    return calls.retryFirstLevel ? calls.retryFirstLevel(std::move(a), std::move(s))
                                 : base::ready(std::optional<std::vector<model::Atom>>{});
  };
  out.splitAtomMarkdown = [this](model::Atom a, std::string s) {
    ++callCount;
    if (!calls.splitAtomMarkdown) ADD_FAILURE() << "splitAtomMarkdown was not expected";
    return calls.splitAtomMarkdown ? calls.splitAtomMarkdown(std::move(a), std::move(s))
                                   : base::ready(std::vector<model::Atom>{});
  };
  out.splitAtomSyntactic = [this](model::Atom a, std::string s) {
    ++callCount;
    if (!calls.splitAtomSyntactic) ADD_FAILURE() << "splitAtomSyntactic was not expected";
    return calls.splitAtomSyntactic ? calls.splitAtomSyntactic(std::move(a), std::move(s))
                                    : base::ready(std::vector<model::Atom>{});
  };
  return out;
}

StoresFixture::StoresFixture() {
  open();
  addSession("s1");
}

void StoresFixture::addSession(const std::string& id) {
  Session s;
  s.id = id;
  s.title = "Session " + id;
  s.created_at = s.updated_at = 1;
  run(db.saveSession(s));
}

model::Atom StoresFixture::atom(const std::string& id, std::optional<std::string> parent,
                                const std::string& session) {
  model::Atom a;
  a.id = id;
  a.title = "Title " + id;
  a.parent_id = std::move(parent);
  a.session_id = session;
  a.timestamp = 1;
  return a;
}

model::Atom StoresFixture::placed(model::Atom a, double x, double y) {
  a.x = x;
  a.y = y;
  return a;
}

void StoresFixture::addSaved(std::vector<model::Atom> list) {
  // The ids are noted before list is moved from, since the atoms are fetched again by id below.
  std::vector<std::string> ids;
  for (const auto& a : list) ids.push_back(a.id);
  atoms.addAtoms(std::move(list));
  std::vector<model::Atom> records;
  for (const auto& id : ids) {
    // The record is read back from the store and takes its coordinates from atoms.position(), so
    // the row written matches what memory holds. Both dereferences rely on addAtoms having kept
    // and placed the atom.
    model::Atom record = *atoms.find(id);
    auto p = atoms.position(id);
    record.x = p->x;
    record.y = p->y;
    records.push_back(std::move(record));
  }
  run(db.saveAtoms(records));
  atoms.pushSnapshot();
}

std::vector<std::string> StoresFixture::storedIds() {
  std::vector<std::string> ids;
  for (const auto& row : rows("SELECT id FROM atoms WHERE session_id <> 'demo'")) {
    ids.push_back(row["id"].get<std::string>());
  }
  // The query sets no order, so sorting makes the result comparable with a fixed list.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<Position> StoresFixture::storedPosition(const std::string& id) {
  run(service.load(kConnectionName));
  auto found = run(service.select(kConnectionName, "SELECT x, y FROM atoms WHERE id = $1",
                                  base::Json::array({id})));
  // A null x stands for a row without a position; y is then not read.
  if (found.empty() || found[0]["x"].is_null()) return std::nullopt;
  return Position{found[0]["x"].get<double>(), found[0]["y"].get<double>()};
}

Position StoresFixture::at(const std::string& id) const {
  auto p = atoms.position(id);
  EXPECT_TRUE(p.has_value()) << "no position for " << id;
  // EXPECT_TRUE doesn't end the function, so a missing position still needs a value to return.
  return p.value_or(Position{-1, -1});
}

std::vector<std::string> StoresFixture::ids(const std::vector<AtomPtr>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a->id);
  return out;
}

std::optional<model::Atom> StoresFixture::stored(const std::string& id) {
  for (auto& a : run(db.loadAtoms("s1"))) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

model::Atom StoresFixture::deep(model::Atom a, int d) {
  a.depth = d;
  return a;
}

model::Atom StoresFixture::withRaw(model::Atom a, std::string raw) {
  a.raw_content = std::move(raw);
  return a;
}

void StoresFixture::expectStoredAsMemory() {
  auto rows = run(db.loadAtoms("s1"));
  // Equal counts together with a match for each row below mean that no atom in memory lacks a row;
  // the loop alone would not notice one.
  EXPECT_EQ(rows.size(), atoms.atoms().size());
  for (const auto& row : rows) {
    auto kept = atoms.find(row.id);
    if (!kept) {
      ADD_FAILURE() << row.id << " is stored but not in memory";
      continue;
    }
    EXPECT_EQ(row.parent_id, kept->parent_id) << row.id;
    EXPECT_EQ(row.depth, kept->depth) << row.id;
    EXPECT_EQ(row.children_parsed, kept->children_parsed) << row.id;
    EXPECT_EQ((Position{row.x.value_or(-1), row.y.value_or(-1)}), at(row.id)) << row.id;
  }
}

}  // namespace store
