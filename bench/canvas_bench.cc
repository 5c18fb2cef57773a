// The sessions of the canvas benchmark (bench/canvas_bench.mjs drives the window): a session
// file of N atoms made by the program's own pipeline from the shared corpora, as trees a
// user would have: every chat answer cut as the "ai" mode cuts it and every page split
// syntactically (deep), each section with the children its expansion gives. The trees hang
// under top-level "chapter" atoms of about 200 atoms each, so that every session but the
// smallest has a subtree of 200 cards to drag; positions are those the atom store gives a
// session it loads (one column per top-level atom).
//
// Usage: canvas_bench ATOMS FILE [CORPUS_DIR]   (CORPUS_DIR defaults to $KORVI_CORPUS, else
//                                               ../shared/corpus beside the source tree)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/random.h"
#include "base/runtime.h"
#include "bench/corpus.h"
#include "model/pipeline.h"
#include "model/syntactic_parser.h"
#include "store/placement.h"
#include "store/session_file.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChapterAtoms = 200;

// The trees of the corpus, each in the pipeline's order (a parent before its children).
std::vector<std::vector<model::Atom>> corpusTrees(const fs::path& corpus) {
  bench::OfflinePipeline offline;
  std::vector<std::vector<model::Atom>> trees;
  auto convert = [&](const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
      std::vector<model::Atom> tree;
      for (auto& atom : base::runUntilComplete(offline.pipeline.pageToAtoms(text, "s", "Page", true))) {
        auto children =
            atom.depth > 0 ? model::splitAtomSyntactic(atom, "s") : std::vector<model::Atom>{};
        tree.push_back(std::move(atom));
        for (auto& child : children) tree.push_back(std::move(child));
      }
      if (!tree.empty()) trees.push_back(std::move(tree));
    }
  };
  offline.settings.parserMode = model::ParserMode::kAi;
  convert(bench::loadAnswers(corpus));
  offline.settings.parserMode = model::ParserMode::kSyntactic;
  offline.settings.syntacticDeep = true;
  convert(bench::loadPages(corpus));
  return trees;
}

// `count` atoms: chapters of about kChapterAtoms, each holding whole trees (the last one
// cut where the count ends), every atom with an id of its own.
std::vector<model::Atom> sessionAtoms(const std::vector<std::vector<model::Atom>>& trees,
                                      std::size_t count, const std::string& sessionId) {
  std::vector<model::Atom> atoms;
  std::int64_t clock = 1'700'000'000'000;
  std::string chapterId;
  std::size_t inChapter = kChapterAtoms;
  for (std::size_t t = 0; atoms.size() < count; ++t) {
    const auto& tree = trees[t % trees.size()];
    if (inChapter >= kChapterAtoms) {
      model::Atom chapter;
      chapter.id = chapterId = base::newUuid();
      chapter.title = "Chapter " + std::to_string(t);
      chapter.session_id = sessionId;
      chapter.timestamp = clock++;
      chapter.children_parsed = true;
      atoms.push_back(std::move(chapter));
      inChapter = 1;
    }
    std::unordered_map<std::string, std::string> fresh;
    for (const model::Atom& original : tree) {
      if (atoms.size() >= count) break;
      model::Atom atom = original;
      atom.id = fresh[original.id] = base::newUuid();
      auto parent = original.parent_id ? fresh.find(*original.parent_id) : fresh.end();
      atom.parent_id = parent != fresh.end() ? parent->second : chapterId;
      atom.depth = original.depth + 1;
      atom.session_id = sessionId;
      atom.timestamp = clock++;
      atoms.push_back(std::move(atom));
      ++inChapter;
    }
  }
  return atoms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: canvas_bench ATOMS FILE [CORPUS_DIR]\n");
    return 2;
  }
  const std::size_t count = std::strtoull(argv[1], nullptr, 10);
  const fs::path out = argv[2];
  const fs::path corpus = argc > 3 ? fs::path(argv[3]) : bench::defaultCorpusDir();
  const auto trees = corpusTrees(corpus);
  if (trees.empty() || count == 0) {
    std::fprintf(stderr, "no corpus at %s, or no atoms asked for\n", corpus.c_str());
    return 1;
  }
  store::Session session;
  session.id = base::newUuid();
  session.title = std::to_string(count) + " atoms";
  session.created_at = session.updated_at = 1'700'000'000'000;
  session.origin = store::SessionOrigin::kInternal;
  session.parserMode = model::ParserMode::kAi;
  auto atoms = sessionAtoms(trees, count, session.id);
  const auto positions = store::loadedPositions(atoms);
  for (auto& atom : atoms) {
    const auto& at = positions.at(atom.id);
    atom.x = at.x;
    atom.y = at.y;
  }
  std::ofstream(out) << store::serializeSessionFile(session, atoms, {});
  std::printf("%zu atoms from %zu corpus trees written to %s\n", atoms.size(), trees.size(),
              out.c_str());
  return 0;
}
