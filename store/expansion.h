// Expanding atoms into children, over the atom store's public operations: the splits by
// structure (Markdown, HTML) and by a parse model (with the parent's context, or with the
// whole ancestor chain), the second attempt on an atom found unstructured, and the busy
// sets that keep one atom from being expanded twice at once.
//
// Every expansion follows one frame: nothing unless the atom may be expanded; the atom is
// busy while the children are computed; it is then marked parsed, the children are added,
// written in turn with the atom's mark, and a snapshot is pushed. An atom deleted, or whose
// session was closed, while the model worked gets nothing. A failure (a database error, a
// model reply that cannot become atoms) is passed to the caller; the atom always leaves its
// busy set and whatever was done stays in memory.
//
// Model work comes in through AtomModel, which the program wires to the model layer. The
// atom store and the model functions must outlive this object. Interface thread only
// (checked); every change notifies subscribers once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/observable.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "model/parse_model.h"
#include "model/prompts.h"
#include "model/types.h"
#include "store/atom_store.h"

namespace store {

inline constexpr const char* kRetryFailedBody =
    "Sonnet could not detect structure either. Use Explore to parse manually.";

// The model work the expansions ask for. The program wires it to the model layer with
// fromModel(); tests may script it.
struct AtomModel {
  std::function<base::Task<std::vector<model::Atom>>(model::Atom, std::string sessionId,
                                                     std::optional<model::DecomposeContext>)>
      decomposeAtom;
  std::function<base::Task<std::vector<model::Atom>>(model::Atom, std::vector<model::ChainLink>,
                                                     std::string sessionId)>
      decomposeInChain;
  std::function<base::Task<std::optional<std::vector<model::Atom>>>(model::Atom,
                                                                    std::string sessionId)>
      retryFirstLevel;
  std::function<base::Task<std::vector<model::Atom>>(model::Atom, std::string sessionId)>
      splitAtomMarkdown;
  std::function<base::Task<std::vector<model::Atom>>(model::Atom, std::string sessionId)>
      splitAtomSyntactic;

  // The parse-model calls of `parse`, which must outlive the store, and the syntactic
  // parser, which runs on the worker pool (a page's deep parse takes a while).
  static AtomModel fromModel(model::ParseModel& parse);
};

class Expansions : public base::Observable {
 public:
  Expansions(AtomStore& atoms, AtomModel model);

  // Atoms with an expansion, or a retry, under way.
  const std::unordered_set<std::string>& deepParsingIds() const { return deepParsingIds_; }
  const std::unordered_set<std::string>& retryingIds() const { return retryingIds_; }
  // The atom whose children an expansion has just added; the canvas lays them out by their
  // drawn heights and clears it.
  const std::optional<std::string>& lastDeepParseParentId() const { return lastDeepParseParentId_; }
  void clearLastDeepParseParentId();

  // Model decomposition with the parent's context (also offered as exploreSemantic).
  base::Task<void> deepParseAtom(std::string id);
  base::Task<void> exploreSemantic(std::string id) { return deepParseAtom(std::move(id)); }
  // Model decomposition with the ancestor chain as context; also runs on an atom already
  // expanded, adding further children.
  base::Task<void> exploreSyntactic(std::string id);
  // Whether an expansion may start on the atom now: it exists and none of it runs. That is
  // all exploreSyntactic asks; the others also want raw content not parsed yet.
  bool mayExpand(const std::string& id) const;
  // Splits by Markdown sub-headings or bullets, and by HTML or Markdown structure.
  base::Task<void> expandAtomMarkdown(std::string id);
  base::Task<void> expandAtomHtml(std::string id);
  // A second top-level attempt, with a stronger model, on an atom marked unstructured.
  base::Task<void> retryUnstructured(std::string id);
  // Accepts the atom as it is: clears its mark and empties its body. Memory only.
  void dismissUnstructured(const std::string& id);

 private:
  enum class Kind { kSemantic, kChain, kMarkdown, kHtml };
  base::Task<void> expand(std::string id, Kind kind);
  // The frame's work between busy and done; the busy set is the caller's.
  base::Task<void> expandBusy(AtomPtr atom, Kind kind);
  base::Task<void> retryBusy(AtomPtr atom);

  AtomStore& atoms_;
  AtomModel model_;
  base::ThreadCheck thread_{"expansions"};

  std::unordered_set<std::string> deepParsingIds_;
  std::unordered_set<std::string> retryingIds_;
  std::optional<std::string> lastDeepParseParentId_;
};

}  // namespace store
