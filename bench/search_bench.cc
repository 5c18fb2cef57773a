// The search index, measured against what it replaces, in the same run:
// - a search (Database::searchAtoms: the ranked query, highlights, snippets, grouping) over
//   100,000 atoms in 500 sessions against a `LIKE '%word%'` scan of the same table for the
//   same words; queries are words of the corpus at every frequency, two-word queries and the
//   prefixes typed on the way to a word. Aim: medians at least 50 times apart, search p95
//   under 10 ms.
// - saveAtoms of 10,000 atoms with the index against the same save into a database without
//   it (the index and its triggers dropped). Aim: ratio at most 1.5. Wall time is the
//   measure; the process's CPU time is printed beside it, as it varies less with the load
//   of a shared machine.
// - the searches again on an index grown by saves (ten saves of 10,000 atoms), as a
//   database in use has it, rather than built in one piece.
// - for the record: building the index for an existing database of 100,000 atoms (the first
//   opening after the upgrade), a later opening (the in-step test), the engine's full
//   integrity check, and a 10 KB query.
// Atoms are made from the shared corpora by the program's own pipeline: pages split
// syntactically (deep), chat answers as the "ai" mode cuts them; the set is repeated with
// fresh ids until there are enough.
//
// Usage: search_bench [CORPUS_DIR]   (default $KORVI_CORPUS, else ../shared/corpus beside
//                                     the source tree)
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "bench/corpus.h"
#include "model/pipeline.h"
#include "model/syntactic_parser.h"
#include "platform/sql_service.h"
#include "store/database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAtoms = 100'000;
constexpr std::size_t kSessions = 500;
constexpr std::size_t kSavedAtoms = 10'000;
constexpr int kRuns = 5;
constexpr int kSaveRounds = 5;
constexpr std::size_t kGrowingSaves = kAtoms / kSavedAtoms;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall and CPU milliseconds of one piece of work.
struct Cost {
  double wall = 1e300;
  double cpu = 1e300;
};

template <typename Work>
Cost timed(Work&& work) {
  const auto start = Clock::now();
  const double cpuStart = cpuMs();
  work();
  return {msSince(start), cpuMs() - cpuStart};
}

Cost best(Cost a, Cost b) {
  return {std::min(a.wall, b.wall), std::min(a.cpu, b.cpu)};
}

template <typename T>
T run(base::Task<T> task) {
  return base::runUntilComplete(std::move(task));
}

// The atoms the pipeline makes of every page and every answer, in a fixed order.
std::vector<model::Atom> corpusAtoms(const fs::path& corpus) {
  const auto pages = bench::loadPages(corpus);
  const auto answers = bench::loadAnswers(corpus);

  bench::OfflinePipeline offline;
  model::Settings& settings = offline.settings;
  std::vector<model::Atom> atoms;
  // Sections arrive with their text in raw_content and an empty body; their expansion gives
  // children with bodies, as in a database in use.
  auto convert = [&](const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
      for (auto& atom : run(offline.pipeline.pageToAtoms(text, "corpus", "Page", true))) {
        auto children =
            atom.depth > 0 ? model::splitAtomSyntactic(atom, "corpus") : std::vector<model::Atom>{};
        atoms.push_back(std::move(atom));
        for (auto& child : children) atoms.push_back(std::move(child));
      }
    }
  };
  settings.parserMode = model::ParserMode::kSyntactic;
  settings.syntacticDeep = true;
  convert(pages);
  settings.parserMode = model::ParserMode::kAi;
  convert(answers);
  return atoms;
}

std::vector<store::Session> benchSessions() {
  std::vector<store::Session> sessions;
  for (std::size_t i = 0; i < kSessions; ++i) {
    store::Session session;
    session.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    session.title = "Session " + std::to_string(i);
    session.created_at = session.updated_at = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    sessions.push_back(std::move(session));
  }
  return sessions;
}

// `count` atoms cycling through the corpus, spread evenly over the sessions, each with an
// id of its own.
std::vector<model::Atom> benchAtoms(const std::vector<model::Atom>& corpus, std::size_t count,
                                    const std::vector<store::Session>& sessions) {
  std::vector<model::Atom> atoms;
  atoms.reserve(count);
  const std::size_t perSession = (count + sessions.size() - 1) / sessions.size();
  for (std::size_t i = 0; i < count; ++i) {
    model::Atom atom = corpus[i % corpus.size()];
    atom.id = "10000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    atom.session_id = sessions[i / perSession].id;
    atom.parent_id.reset();
    atom.timestamp = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

// One database file in a configuration directory of its own.
struct Scratch {
  Scratch() : dir("korvi-search-bench") { setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
  base::TempDir dir;
};

void dropIndex(platform::SqlService& service) {
  for (const char* sql : {"DROP TRIGGER atoms_fts_insert", "DROP TRIGGER atoms_fts_delete",
                          "DROP TRIGGER atoms_fts_update", "DROP TABLE atoms_fts"}) {
    run(service.execute(store::kConnectionName, sql, base::Json::array()));
  }
}

// saveAtoms of `atoms` into a fresh database, with or without the index.
Cost timedSave(const std::vector<model::Atom>& atoms, const std::vector<store::Session>& sessions,
               bool withIndex) {
  Scratch scratch;
  platform::SqlService service;
  store::Database db(service);
  for (const auto& session : sessions) run(db.saveSession(session));
  if (!withIndex) dropIndex(service);
  return timed([&] { run(db.saveAtoms(atoms)); });
}

// Words of the indexed text by how many atoms hold them, lower-case ASCII only.
std::vector<std::pair<std::string, std::size_t>> wordsByFrequency(
    const std::vector<model::Atom>& atoms) {
  std::map<std::string, std::size_t> counts;
  for (const auto& atom : atoms) {
    std::map<std::string, bool> seen;
    std::string word;
    for (char c : atom.title + " " + atom.body + " ") {
      if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        if (word.size() >= 3) seen[word] = true;
        word.clear();
      }
    }
    for (const auto& [w, unused] : seen) ++counts[w];
  }
  std::vector<std::pair<std::string, std::size_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

struct Query {
  std::vector<std::string> words;  // as typed
  std::string text() const {
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
    return joined;
  }
};

std::vector<Query> benchQueries(const std::vector<std::pair<std::string, std::size_t>>& words) {
  std::vector<Query> queries;
  std::mt19937 random(7);
  auto pick = [&](std::size_t from, std::size_t to) {
    to = std::min(to, words.size());
    return words[from + random() % (to - from)].first;
  };
  for (int i = 0; i < 8; ++i) queries.push_back({{words[static_cast<std::size_t>(i)].first}});
  for (int i = 0; i < 8; ++i) queries.push_back({{pick(50, 500)}});
  for (int i = 0; i < 8; ++i) queries.push_back({{pick(500, 5000)}});
  for (int i = 0; i < 8; ++i) queries.push_back({{pick(5000, words.size())}});
  for (int i = 0; i < 8; ++i) queries.push_back({{pick(0, 200), pick(200, 3000)}});
  // Typing a word: its first two, three and four letters.
  for (int i = 0; i < 6; ++i) {
    std::string word = pick(100, 3000);
    for (std::size_t length = 2; length <= 4 && length < word.size(); ++length) {
      queries.push_back({{word.substr(0, length)}});
    }
  }
  return queries;
}

// The scan a search box without an index would run: every atom's title and body matched
// against each word, the newest 50 kept.
std::string likeStatement(std::size_t words) {
  std::string sql = "SELECT id, session_id, title FROM atoms WHERE ";
  for (std::size_t i = 1; i <= words; ++i) {
    if (i > 1) sql += " AND ";
    sql += "(title LIKE $" + std::to_string(i) + " OR body LIKE $" + std::to_string(i) + ")";
  }
  return sql + " ORDER BY timestamp DESC LIMIT 50";
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  return values[at];
}

// Every query through searchAtoms (kRuns times) and as a LIKE scan (twice) on the same
// table; one line per query when `perQuery`, then the summary.
void measureQueries(store::Database& db, platform::SqlService& service,
                    const std::vector<Query>& queries, bool perQuery) {
  std::vector<double> searchTimes, likeTimes, searchMedians, likeMedians;
  if (perQuery)
    std::printf("\n%-28s %7s %9s %9s %7s\n", "query", "hits", "search", "LIKE", "ratio");
  for (const auto& query : queries) {
    std::vector<double> times;
    std::size_t hits = 0;
    for (int i = 0; i < kRuns; ++i) {
      auto start = Clock::now();
      auto groups = run(db.searchAtoms(query.text()));
      times.push_back(msSince(start));
      hits = 0;
      for (const auto& group : groups) hits += group.hits.size();
    }
    base::Json values = base::Json::array();
    for (const auto& word : query.words) values.push_back("%" + word + "%");
    std::vector<double> scans;
    for (int i = 0; i < 2; ++i) {
      auto start = Clock::now();
      run(service.select(store::kConnectionName, likeStatement(query.words.size()), values));
      scans.push_back(msSince(start));
    }
    searchTimes.insert(searchTimes.end(), times.begin(), times.end());
    likeTimes.insert(likeTimes.end(), scans.begin(), scans.end());
    const double searchMedian = percentile(times, 0.5);
    const double likeMedian = percentile(scans, 0.5);
    searchMedians.push_back(searchMedian);
    likeMedians.push_back(likeMedian);
    if (perQuery) {
      std::printf("%-28s %7zu %8.2fms %8.1fms %6.0fx\n", query.text().c_str(), hits, searchMedian,
                  likeMedian, likeMedian / searchMedian);
    }
  }
  const double searchMedian = percentile(searchTimes, 0.5);
  const double likeMedian = percentile(likeTimes, 0.5);
  std::printf(
      "%zu queries, %d runs each: search median %.2f ms, p95 %.2f ms, max %.2f ms; "
      "LIKE median %.1f ms, p95 %.1f ms\n",
      queries.size(), kRuns, searchMedian, percentile(searchTimes, 0.95),
      percentile(searchTimes, 1.0), likeMedian, percentile(likeTimes, 0.95));
  std::vector<double> ratios;
  for (std::size_t i = 0; i < searchMedians.size(); ++i) {
    ratios.push_back(likeMedians[i] / searchMedians[i]);
  }
  std::printf("ratio of medians %.0fx (aim >= 50); per query: lowest %.0fx, median %.0fx\n",
              likeMedian / searchMedian, percentile(ratios, 0.0), percentile(ratios, 0.5));
}

std::size_t segments(platform::SqlService& service) {
  auto rows = run(service.select(store::kConnectionName,
                                 "SELECT count(DISTINCT segid) AS n FROM atoms_fts_idx",
                                 base::Json::array()));
  return rows.at(0).at("n").get<std::size_t>();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : bench::defaultCorpusDir();
  const auto corpusSet = corpusAtoms(corpus);
  if (corpusSet.empty()) {
    std::fprintf(stderr, "no corpus at %s\n", corpus.c_str());
    return 1;
  }
  const auto sessions = benchSessions();
  const auto atoms = benchAtoms(corpusSet, kAtoms, sessions);
  std::size_t indexed = 0;
  for (const auto& atom : atoms) indexed += atom.title.size() + atom.body.size();
  std::printf(
      "corpus: %zu distinct atoms; %zu atoms in %zu sessions, %.1f MB of titles and "
      "bodies\n",
      corpusSet.size(), atoms.size(), sessions.size(), static_cast<double>(indexed) / 1e6);

  // saveAtoms of 10,000 atoms, with and without the index, alternating; best of each.
  const std::vector<model::Atom> saved(atoms.begin(), atoms.begin() + kSavedAtoms);
  Cost with, without;
  for (int round = 0; round < kSaveRounds; ++round) {
    without = best(without, timedSave(saved, sessions, false));
    with = best(with, timedSave(saved, sessions, true));
  }
  std::printf("\nsaveAtoms of %zu atoms, best of %d       wall        cpu\n", saved.size(),
              kSaveRounds);
  std::printf(
      "  without the index %16.1f ms %7.1f ms\n  with the index    %16.1f ms %7.1f ms\n"
      "  ratio (aim <= 1.5) %15.2f %10.2f\n",
      without.wall, without.cpu, with.wall, with.cpu, with.wall / without.wall,
      with.cpu / without.cpu);

  const auto queries = benchQueries(wordsByFrequency(corpusSet));

  // The index as saves grow it: every atom, in saves of 10,000 into one database.
  {
    Scratch scratch;
    platform::SqlService service;
    store::Database db(service);
    for (const auto& session : sessions) run(db.saveSession(session));
    std::printf("\n%zu saves of %zu atoms with the index (ms):", kGrowingSaves, kSavedAtoms);
    for (std::size_t i = 0; i < kGrowingSaves; ++i) {
      std::vector<model::Atom> part(
          atoms.begin() + static_cast<std::ptrdiff_t>(i * kSavedAtoms),
          atoms.begin() + static_cast<std::ptrdiff_t>((i + 1) * kSavedAtoms));
      std::printf(" %.0f", timed([&] { run(db.saveAtoms(std::move(part))); }).wall);
    }
    std::printf("\nsearch over the index grown by saves (%zu segments):\n", segments(service));
    measureQueries(db, service, queries, false);
  }

  // A database of the earlier kind: every atom, no index. Its first opening builds it.
  Scratch scratch;
  {
    platform::SqlService service;
    store::Database db(service);
    for (const auto& session : sessions) run(db.saveSession(session));
    dropIndex(service);
    run(db.saveAtoms(atoms));
  }
  platform::SqlService service;
  store::Database db(service);
  const double build = timed([&] { run(db.openDatabase()); }).wall;
  double reopen = 0;
  {
    platform::SqlService again;
    store::Database second(again);
    reopen = timed([&] { run(second.openDatabase()); }).wall;
  }
  const double check =
      timed([&] {
        run(service.execute(store::kConnectionName,
                            "INSERT INTO atoms_fts (atoms_fts, rank) VALUES ('integrity-check', 1)",
                            base::Json::array()));
      }).wall;
  std::printf(
      "\n%zu atoms: first opening (builds the index) %.0f ms; a later opening %.1f ms; "
      "integrity check %.0f ms; file %.1f MB\n",
      atoms.size(), build, reopen, check,
      static_cast<double>(fs::file_size(scratch.dir.path() / "com.korvi.app" / "korvi.db")) / 1e6);
  std::printf("search over the index built in one piece (%zu segments):", segments(service));
  measureQueries(db, service, queries, true);

  std::string hostile;
  for (std::size_t i = 0; hostile.size() < std::size_t{10 * 1024}; ++i) {
    hostile += queries[i % queries.size()].text() + " \"NEAR( * AND ";
  }
  std::size_t groups = 0;
  const double hostileMs = timed([&] { groups = run(db.searchAtoms(hostile)).size(); }).wall;
  std::printf("a 10 KB query of corpus words and operators: %.1f ms, %zu groups\n", hostileMs,
              groups);

  return 0;
}
