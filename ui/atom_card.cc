#include "ui/atom_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "base/regex.h"
#include "base/utf8.h"

namespace ui {
namespace {

const CardState kFreshCard{};
const CardMedia kNoMedia{};

// ---- colours -------------------------------------------------------------------------

bool allHex(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string hexByte(double value) {
  const long rounded = std::lround(std::floor(std::clamp(value, 0.0, 255.0) + 0.5));
  char out[3];
  std::snprintf(out, sizeof out, "%02lx", rounded);
  return out;
}

const base::Regex& rgbPattern() {
  static const base::Regex pattern(
      R"(^rgba?\((\d+(?:\.\d+)?|\.\d+),\s*(\d+(?:\.\d+)?|\.\d+),\s*(\d+(?:\.\d+)?|\.\d+))");
  return pattern;
}

}  // namespace

// ---- what a card shows ---------------------------------------------------------------

std::string displayTitle(std::string_view title) {
  if (base::utf16Length(title) <= kTitleLimit) return std::string(title);
  return std::string(base::truncateUtf16(title, kTitleLimit)) + "…";
}

bool hasDistinctBody(const model::Atom& atom) {
  const std::string_view body = base::trimJs(atom.body);
  return !body.empty() && body != base::trimJs(atom.title);
}

bool canExpand(const model::Atom& atom, bool hasChildren) {
  return !atom.raw_content.empty() && !atom.children_parsed && !hasChildren && !atom.unstructured;
}

std::optional<std::string> hexColor(std::string_view color) {
  if (!color.empty() && color.front() == '#') {
    const std::string_view digits = color.substr(1);
    if (!allHex(digits)) return std::nullopt;
    if (digits.size() == 6) return std::string(color);
    if (digits.size() == 8) return std::string(color.substr(0, 7));
    if (digits.size() == 3 || digits.size() == 4) {
      std::string out = "#";
      for (char c : digits.substr(0, 3)) out.append(2, c);
      return out;
    }
    return std::nullopt;
  }
  const auto match = rgbPattern().search(color);
  if (!match) return std::nullopt;
  std::string out = "#";
  for (std::size_t group = 1; group <= 3; ++group) {
    out += hexByte(std::stod(std::string(match->group(color, group))));
  }
  return out;
}

std::string fadedColor(std::string_view hex, int level) {
  const auto channel = [&](std::size_t at) {
    return std::stoi(std::string(hex.substr(at, 2)), nullptr, 16);
  };
  const double alpha = std::max(0.12, std::pow(0.72, level));
  char out[48];
  std::snprintf(out, sizeof out, "rgba(%d,%d,%d,%.2f)", channel(1), channel(3), channel(5), alpha);
  return out;
}

PopupMode popupMode(const CardState& state, bool unstructured) {
  if (state.editing) return PopupMode::kEditing;
  if (unstructured) return PopupMode::kUnstructured;
  if (state.insertMenuOpen) return PopupMode::kInsert;
  if (state.confirmDelete) return PopupMode::kConfirmDelete;
  return PopupMode::kActions;
}

// ---- the cards -----------------------------------------------------------------------

AtomCards::AtomCards(Stores stores)
    : view_(stores.view),
      atoms_(stores.atoms),
      expansions_(stores.expansions),
      links_(stores.links),
      clipboard_(stores.clipboard),
      sessions_(stores.sessions),
      settings_(stores.settings) {}

const CardState& AtomCards::state(const std::string& id) const {
  auto found = states_.find(id);
  return found == states_.end() ? kFreshCard : found->second;
}

template <typename Change>
void AtomCards::change(const std::string& id, Change change) {
  CardState next = state(id);
  change(next);
  if (next == state(id)) return;
  if (next == kFreshCard) {
    states_.erase(id);
  } else {
    states_[id] = std::move(next);
  }
  notify();
}

void AtomCards::retain(const std::unordered_set<std::string>& shown) {
  thread_.check("retain");
  const auto before = states_.size();
  std::erase_if(states_, [&](const auto& entry) { return !shown.contains(entry.first); });
  if (states_.size() != before) notify();
}

void AtomCards::closeCard(const std::string& id) {
  if (view_.expandedAtomId() == id) view_.setExpanded(std::nullopt);
}

void AtomCards::startWork(base::Task<void> work, std::string label) {
  work_.start(std::move(work), std::move(label));
}

base::Task<void> AtomCards::idle() {
  co_await work_.idle();
  co_await atoms_.idle();
}

// ---- the click -----------------------------------------------------------------------

void AtomCards::click(const std::string& id) {
  thread_.check("click");
  if (const auto& entry = clipboard_.pendingDropIndex()) {
    dropOn(id, *entry);
    return;
  }
  if (view_.skiaActive()) {
    pickLinkEnd(id);
    return;
  }
  view_.setActive(id);
  view_.setExpanded(id);
}

void AtomCards::dropOn(const std::string& id, std::size_t entry) {
  // Without a session there is nowhere to paste; drop mode stays on.
  const auto& session = sessions_.activeSessionId();
  if (!session) return;
  std::vector<model::Atom> pasted = clipboard_.pasteAsChild(entry, id, *session);
  if (!pasted.empty())
    startWork(atoms_.addAndSaveAtoms(std::move(pasted)), "[korvi:db] saveAtoms paste");
  clipboard_.cancelDrop();
}

void AtomCards::pickLinkEnd(const std::string& id) {
  const auto& source = links_.linkSourceId();
  if (!source) {
    links_.setLinkSource(id);
    return;
  }
  if (*source != id) {
    if (const auto& session = sessions_.activeSessionId()) {
      startWork(links_.createLink(*source, id, *session), "[korvi:skia] createLink");
    }
  }
  links_.setLinkSource(std::nullopt);
}

// ---- expanding -----------------------------------------------------------------------

void AtomCards::expand(const std::string& id) {
  thread_.check("expand");
  const base::Choice<model::ParserMode>& mode = settings_.parserMode;
  if (mode == model::ParserMode::kAi) {
    startWork(expansions_.expandAtomMarkdown(id), "[korvi:parse] expandAtomMarkdown");
  } else if (mode == model::ParserMode::kSyntactic) {
    startWork(expansions_.expandAtomHtml(id), "[korvi:parse] expandAtomHtml");
  } else {
    startWork(expansions_.deepParseAtom(id), "[korvi:parse] deepParseAtom");
  }
  closeCard(id);
}

void AtomCards::deepSearch(const std::string& id) {
  thread_.check("deepSearch");
  if (settings_.parserMode == model::ParserMode::kSyntactic) {
    startWork(view_.exploreSyntactic(id), "[korvi:parse] exploreSyntactic");
  } else {
    startWork(expansions_.exploreSemantic(id), "[korvi:parse] exploreSemantic");
  }
  closeCard(id);
}

void AtomCards::retryUnstructured(const std::string& id) {
  thread_.check("retryUnstructured");
  startWork(expansions_.retryUnstructured(id), "[korvi:parse] retryUnstructured");
}

void AtomCards::keepAsIs(const std::string& id) {
  thread_.check("keepAsIs");
  expansions_.dismissUnstructured(id);
  closeCard(id);
}

// ---- head, relevance, colours --------------------------------------------------------

void AtomCards::toggleHead(const std::string& id) {
  thread_.check("toggleHead");
  if (view_.headAtomId() == id) {
    view_.clearHead();
    return;
  }
  view_.setHead(id);
  closeCard(id);
}

void AtomCards::toggleRelevant(const std::string& id) {
  thread_.check("toggleRelevant");
  atoms_.toggleRelevant(id);
  closeCard(id);
}

void AtomCards::togglePalette(const std::string& id) {
  thread_.check("togglePalette");
  change(id, [](CardState& s) { s.paletteOpen = !s.paletteOpen; });
}

void AtomCards::setColor(const std::string& id, std::optional<std::string> color) {
  thread_.check("setColor");
  atoms_.setAtomColor(id, std::move(color));
  atoms_.pushSnapshot();
  change(id, [](CardState& s) { s.paletteOpen = false; });
}

void AtomCards::propagateColor(const std::string& id) {
  thread_.check("propagateColor");
  const store::AtomPtr atom = atoms_.find(id);
  if (!atom) return;
  const std::optional<std::string> hex = atom->color ? hexColor(*atom->color) : std::nullopt;

  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& a : atoms_.atoms()) {
    if (a->parent_id) children[*a->parent_id].push_back(a->id);
  }
  // Depth first, children in store order; each atom once, whatever the parent ids say.
  std::unordered_set<std::string> seen{id};
  std::vector<std::pair<std::string, int>> stack;
  auto pushChildren = [&](const std::string& parent, int level) {
    auto found = children.find(parent);
    if (found == children.end()) return;
    for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) {
      if (!seen.contains(*child)) stack.emplace_back(*child, level);
    }
  };
  pushChildren(id, 1);
  while (!stack.empty()) {
    auto [next, level] = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(next).second) continue;
    atoms_.setAtomColor(next, hex ? std::optional(fadedColor(*hex, level)) : std::nullopt);
    pushChildren(next, level + 1);
  }
  atoms_.pushSnapshot();
}

// ---- editing -------------------------------------------------------------------------

void AtomCards::startEditing(const std::string& id) {
  thread_.check("startEditing");
  const store::AtomPtr atom = atoms_.find(id);
  if (!atom) return;
  change(id, [&](CardState& s) {
    s.editTitle = atom->title;
    s.editBody = atom->body;
    s.editing = true;
  });
}

void AtomCards::setEditTexts(const std::string& id, std::string title, std::string body) {
  thread_.check("setEditTexts");
  change(id, [&](CardState& s) {
    s.editTitle = std::move(title);
    s.editBody = std::move(body);
  });
}

void AtomCards::toggleEditFullscreen(const std::string& id) {
  thread_.check("toggleEditFullscreen");
  change(id, [](CardState& s) { s.editFullscreen = !s.editFullscreen; });
}

base::Task<void> AtomCards::saveEdit(std::string id) {
  thread_.check("saveEdit");
  const CardState& editor = state(id);
  std::string title(base::trimJs(editor.editTitle));
  std::string body(base::trimJs(editor.editBody));
  if (!title.empty()) {
    std::exception_ptr failure;
    try {
      co_await atoms_.commitAtomEdit(id, std::move(title), std::move(body));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) base::logFailure("[korvi:db] saveAtoms", base::describe(failure));
  }
  endEditing(id);
}

void AtomCards::cancelEdit(const std::string& id) {
  thread_.check("cancelEdit");
  endEditing(id);
}

void AtomCards::endEditing(const std::string& id) {
  // The texts go too: the next start takes the atom's own again.
  change(id, [](CardState& s) {
    s.editing = false;
    s.editFullscreen = false;
    s.editTitle.clear();
    s.editBody.clear();
  });
}

void AtomCards::cardShown(const std::string& id) {
  thread_.check("cardShown");
  if (view_.insertingAtomId() != id) return;
  view_.clearInsertingAtomId();
  startEditing(id);
}

// ---- inserting -----------------------------------------------------------------------

void AtomCards::openInsertMenu(const std::string& id) {
  thread_.check("openInsertMenu");
  change(id, [](CardState& s) { s.insertMenuOpen = true; });
}

void AtomCards::cancelInsert(const std::string& id) {
  thread_.check("cancelInsert");
  change(id, [](CardState& s) { s.insertMenuOpen = false; });
}

void AtomCards::insertAbove(const std::string& id) {
  insert(id, &ViewState::insertAtomAbove);
}

void AtomCards::insertChild(const std::string& id) {
  insert(id, &ViewState::insertAtomChild);
}

void AtomCards::intercalate(const std::string& id) {
  insert(id, &ViewState::intercalateAtom);
}

void AtomCards::insert(const std::string& id, void (ViewState::*operation)(const std::string&)) {
  thread_.check("insert");
  cancelInsert(id);
  closeCard(id);
  (view_.*operation)(id);
}

// ---- copying, deleting, closing ------------------------------------------------------

void AtomCards::requestDelete(const std::string& id, bool hasChildren) {
  thread_.check("requestDelete");
  if (hasChildren) {
    change(id, [](CardState& s) { s.confirmDelete = true; });
  } else {
    view_.deleteAtomWithDescendants(id);
  }
}

void AtomCards::cancelDelete(const std::string& id) {
  thread_.check("cancelDelete");
  change(id, [](CardState& s) { s.confirmDelete = false; });
}

void AtomCards::deleteKeepChain(const std::string& id) {
  thread_.check("deleteKeepChain");
  view_.deleteAtomKeepChain(id);
}

void AtomCards::deleteAll(const std::string& id) {
  thread_.check("deleteAll");
  view_.deleteAtomWithDescendants(id);
}

void AtomCards::copy(const std::string& id) {
  thread_.check("copy");
  clipboard_.copy(id);
  closeCard(id);
}

void AtomCards::close(const std::string& id) {
  thread_.check("close");
  change(id, [](CardState& s) {
    s.editing = false;
    s.confirmDelete = false;
    s.insertMenuOpen = false;
    s.paletteOpen = false;
  });
  closeCard(id);
}

// ---- media ---------------------------------------------------------------------------

const CardMedia& AtomCards::openCardMedia() {
  const auto& open = view_.expandedAtomId();
  const store::AtomPtr atom = open && settings_.showMedia ? atoms_.find(*open) : nullptr;
  if (!atom) {
    mediaInputs_.reset();
    media_ = {};
    return kNoMedia;
  }
  const store::Session* session = sessions_.activeSession();
  MediaInputs inputs{
      atom, session ? session->url : std::nullopt,
      settings_.parserMode == model::ParserMode::kSyntactic && !atom->raw_content.empty()};
  const bool same = mediaInputs_ && mediaInputs_->atom->id == atom->id &&
                    mediaInputs_->url == inputs.url && mediaInputs_->pageMedia == inputs.pageMedia;
  const bool samePage = same && mediaInputs_->atom->raw_content == atom->raw_content;
  const bool sameBody = same && mediaInputs_->atom->body == atom->body;
  if (!samePage) {
    media_.page = inputs.pageMedia ? extractPageMedia(atom->raw_content, inputs.url)
                                   : std::vector<MediaItem>{};
  }
  if (!sameBody) media_.body = bodyMedia(atom->body);
  mediaInputs_ = std::move(inputs);
  return media_;
}

}  // namespace ui
