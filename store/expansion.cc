/*
 * Turns an atom's content into child atoms and keeps one atom from being expanded twice at once.
 * The four expansions share expand(), which checks the atom and marks it busy, and expandBusy(),
 * which gets the children and gives them to the atom store. A retry takes the same two steps with
 * a busy set of its own. The atom can vanish during any wait for the model, so it is looked up
 * again by id before anything is changed.
 */
#include "store/expansion.h"

#include <exception>
#include <utility>

#include "base/runtime.h"
#include "base/utf8.h"
#include "model/syntactic_parser.h"

namespace store {

namespace {

// Texts compared without regard to how their white space runs.
std::string normalizedText(std::string_view text) {
  // Collapsing first leaves at most a single space at each end to trim: "  Same\n text " becomes
  // "Same text".
  return std::string(base::trimJs(base::collapseJsSpace(text)));
}

}  // namespace

AtomModel AtomModel::fromModel(model::ParseModel& parse) {
  AtomModel out;
  out.decomposeAtom = [&parse](model::Atom atom, std::string sessionId,
                               std::optional<model::DecomposeContext> context) {
    return parse.decomposeAtom(std::move(atom), std::move(sessionId), std::move(context));
  };
  out.decomposeInChain = [&parse](model::Atom atom, std::vector<model::ChainLink> chain,
                                  std::string sessionId) {
    return parse.decomposeInChain(std::move(atom), std::move(chain), std::move(sessionId));
  };
  out.retryFirstLevel = [&parse](model::Atom atom, std::string sessionId) {
    return parse.retryFirstLevel(std::move(atom), std::move(sessionId));
  };
  out.splitAtomMarkdown = [](model::Atom atom, std::string sessionId) {
    // The job owns its atom and session id, so the worker shares nothing with the interface
    // thread.
    return base::onWorker([atom = std::move(atom), sessionId = std::move(sessionId)] {
      return model::splitAtomMarkdown(atom, sessionId);
    });
  };
  out.splitAtomSyntactic = [](model::Atom atom, std::string sessionId) {
    return base::onWorker([atom = std::move(atom), sessionId = std::move(sessionId)] {
      return model::splitAtomSyntactic(atom, sessionId);
    });
  };
  return out;
}

Expansions::Expansions(AtomStore& atoms, AtomModel model)
    : atoms_(atoms), model_(std::move(model)) {}

void Expansions::clearLastDeepParseParentId() {
  thread_.check("clearLastDeepParseParentId");
  lastDeepParseParentId_.reset();
  notify();
}

base::Task<void> Expansions::deepParseAtom(std::string id) {
  // These four are plain functions, so the thread is checked at the call and not when the task is
  // awaited.
  thread_.check("deepParseAtom");
  return expand(std::move(id), Kind::kSemantic);
}
base::Task<void> Expansions::exploreSyntactic(std::string id) {
  thread_.check("exploreSyntactic");
  return expand(std::move(id), Kind::kChain);
}
base::Task<void> Expansions::expandAtomMarkdown(std::string id) {
  thread_.check("expandAtomMarkdown");
  return expand(std::move(id), Kind::kMarkdown);
}
base::Task<void> Expansions::expandAtomHtml(std::string id) {
  thread_.check("expandAtomHtml");
  return expand(std::move(id), Kind::kHtml);
}

bool Expansions::mayExpand(const std::string& id) const {
  return atoms_.find(id) && !deepParsingIds_.contains(id);
}

base::Task<void> Expansions::expand(std::string id, Kind kind) {
  if (!mayExpand(id)) co_return;
  AtomPtr atom = atoms_.find(id);
  // A chain expansion skips this test because it may add further children to a parsed atom.
  if (kind != Kind::kChain && (atom->children_parsed || atom->raw_content.empty())) co_return;
  // No wait lies between the check in mayExpand() and this insert, so a second call cannot slip in
  // between.
  deepParsingIds_.insert(id);
  notify();

  // The clean-up also runs when the work throws. It uses the id held in this coroutine's frame,
  // which lives until the wait is over.
  co_await base::finally(expandBusy(std::move(atom), kind), [&] {
    deepParsingIds_.erase(id);
    notify();
  });
}

base::Task<void> Expansions::expandBusy(AtomPtr atom, Kind kind) {
  const std::string id = atom->id;
  const std::string session = atom->session_id;
  std::vector<model::Atom> found;
  switch (kind) {
    case Kind::kSemantic: {
      std::optional<model::DecomposeContext> context;
      // A root, or an atom whose parent is gone, is sent without context.
      if (AtomPtr parent = atom->parent_id ? atoms_.find(*atom->parent_id) : nullptr) {
        context = model::DecomposeContext{parent->title, parent->body, {}};
        auto above = atoms_.getAncestors(parent->id);
        // Takes the last two ancestors, those nearest the parent: of root, p1 and p2 it starts at
        // 1 and gives p1 and p2. The size is tested first because the unsigned subtraction would
        // wrap for fewer than two.
        for (std::size_t i = above.size() > 2 ? above.size() - 2 : 0; i < above.size(); ++i) {
          context->ancestorTitles.push_back(above[i]->title);
        }
      }
      found = co_await model_.decomposeAtom(*atom, session, std::move(context));
      // A single child that repeats the atom would only nest the same text one level deeper. It is
      // dropped, yet the atom still counts as parsed.
      if (found.size() == 1 &&
          normalizedText(found.front().raw_content) == normalizedText(atom->raw_content)) {
        found.clear();
      }
      break;
    }
    case Kind::kChain: {
      std::vector<model::ChainLink> chain;
      for (const auto& ancestor : atoms_.getAncestors(id)) {
        chain.push_back(
            {ancestor->title, ancestor->body.empty() ? ancestor->title : ancestor->body});
      }
      found = co_await model_.decomposeInChain(*atom, std::move(chain), session);
      break;
    }
    case Kind::kMarkdown:
      found = co_await model_.splitAtomMarkdown(*atom, session);
      break;
    case Kind::kHtml:
      found = co_await model_.splitAtomSyntactic(*atom, session);
      // Here the repeat may be followed by real parts, so only the first child goes and those
      // under it move up to the atom: with "same" dropped, "sub" hangs from "me".
      if (!found.empty() &&
          normalizedText(found.front().raw_content) == normalizedText(atom->raw_content)) {
        // Copied, because erasing the child destroys its id.
        const std::string dropped = found.front().id;
        found.erase(found.begin());
        for (auto& child : found) {
          if (child.parent_id == dropped) child.parent_id = id;
        }
      }
      break;
  }

  // An atom deleted, or whose session was closed, while the model worked gets nothing:
  // its children would hang from no parent, in memory and in the database.
  if (!atoms_.changeInMemory(id, [](model::Atom& a) { a.children_parsed = true; })) co_return;
  // Read now, because the list is moved away in the next call.
  const bool adds = !found.empty();
  // Called for an empty list too, so that the parsed mark is saved. A false result, as after an
  // undo during the save, skips the snapshot, which would otherwise disturb the redo.
  if (co_await atoms_.addExpansion(id, std::move(found))) {
    if (adds) {
      lastDeepParseParentId_ = id;
      notify();
    }
    atoms_.pushSnapshot();
  }
}

base::Task<void> Expansions::retryUnstructured(std::string id) {
  thread_.check("retryUnstructured");
  AtomPtr atom = atoms_.find(id);
  if (!atom || !atom->unstructured || retryingIds_.contains(id)) co_return;
  retryingIds_.insert(id);
  notify();

  co_await base::finally(retryBusy(std::move(atom)), [&] {
    retryingIds_.erase(id);
    notify();
  });
}

base::Task<void> Expansions::retryBusy(AtomPtr atom) {
  const std::string id = atom->id;
  auto result = co_await model_.retryFirstLevel(*atom, atom->session_id);
  // An atom deleted, or whose session was closed, meanwhile gets nothing.
  const bool present = atoms_.find(id) != nullptr;
  // An empty list still counts as a result; only nullopt means that the retry failed.
  if (present && result) {
    const bool current = co_await atoms_.addExpansion(id, std::move(*result), [](model::Atom& a) {
      a.unstructured = false;
      a.body.clear();
      a.children_parsed = true;
    });
    if (current) atoms_.pushSnapshot();
  } else if (present) {
    // The unstructured mark stays, so the atom can be retried or dismissed later.
    atoms_.changeInMemory(id, [](model::Atom& a) { a.body = kRetryFailedBody; });
  }
}

void Expansions::dismissUnstructured(const std::string& id) {
  thread_.check("dismissUnstructured");
  // Raw content and the parsed mark are untouched, so the atom can still be expanded afterwards.
  atoms_.changeInMemory(id, [](model::Atom& a) {
    a.unstructured = false;
    a.body.clear();
  });
}

}  // namespace store
