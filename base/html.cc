/*
 * Wraps gumbo's parse tree in an owning document and light element views. The parse functions copy
 * the markup into a State, let gumbo build the tree over that copy and keep both together;
 * elements are bare pointers to nodes of that tree. Reading an element looks straight into gumbo's
 * node, while walk() and textContent() go through the tree with a stack of their own.
 */
#include "base/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>

namespace base {
namespace {

bool hasTreeChildren(const GumboNode* node) {
  // A template's children are its contents, which a browser keeps out of the tree.
  return node->type == GUMBO_NODE_ELEMENT;
}

// Reads the element member of gumbo's union, so the node must be an element.
const GumboVector& childrenOf(const GumboNode* node) {
  return node->v.element.children;
}

}  // namespace

// Kept on the heap so that moving a document leaves the markup at its address, which gumbo's tree
// points into. The destructor can use the default options because the parse functions change no
// allocator in their copies.
struct HtmlDocument::State {
  std::string markup;
  GumboOutput* output = nullptr;
  bool fragment = true;

  ~State() {
    if (output) gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

// Known tags come from gumbo's table. For an unknown one the source text, such as "<My-Tag a=1>",
// is cut down to "My-Tag" and lower-cased to "my-tag"; the cut edits the piece in place, hence the
// local copy.
std::string HtmlElement::name() const {
  const GumboElement& element = node_->v.element;
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  std::string name(original.data ? original.data : "", original.length);
  // The unsigned char parameter matters: tolower is undefined for the negative values that
  // non-ASCII bytes can have as plain char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

std::vector<HtmlElement> HtmlElement::children() const {
  std::vector<HtmlElement> out;
  if (!hasTreeChildren(node_)) return out;
  const GumboVector& children = childrenOf(node_);
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    // A template is listed as a child, but its own children() is empty, so its contents stay out
    // of a walk.
    if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
      out.push_back(HtmlElement(child));
    }
  }
  return out;
}

std::string HtmlElement::textContent() const {
  std::string text;
  std::vector<const GumboNode*> stack{node_};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        text += node->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT: {
        const GumboVector& children = childrenOf(node);
        // Pushed last to first, so that the first child is popped first: "a<b>c</b>d" comes out as
        // "acd". The loop form is also right for no children, where a plain unsigned countdown
        // would wrap around.
        for (unsigned i = children.length; i-- > 0;) {
          stack.push_back(static_cast<const GumboNode*>(children.data[i]));
        }
        break;
      }
      default:
        break;
    }
  }
  return text;
}

std::optional<std::string> HtmlElement::attribute(std::string_view name) const {
  // A string_view need not end in a null character, which gumbo's C interface requires.
  const std::string key(name);
  const GumboAttribute* found = gumbo_get_attribute(&node_->v.element.attributes, key.c_str());
  if (!found) return std::nullopt;
  return std::string(found->value);
}

std::optional<HtmlElement> HtmlElement::parent() const {
  const GumboNode* up = node_->parent;
  // The root's parent is gumbo's document node, which is no element and so counts as none.
  if (!up || (up->type != GUMBO_NODE_ELEMENT && up->type != GUMBO_NODE_TEMPLATE)) {
    return std::nullopt;
  }
  return HtmlElement(up);
}

HtmlDocument::HtmlDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header because unique_ptr needs the complete State to destroy it.
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlDocument HtmlDocument::parseFragment(std::string_view markup, ScriptText scripts) {
  auto state = std::make_unique<State>();
  // A result is the markup rewritten to keep within the depth; without one the input is copied as
  // it stands.
  if (std::optional<std::string> limited = limitNesting(markup, kMaxHtmlDepth, scripts)) {
    state->markup = std::move(*limited);
  } else {
    state->markup.assign(markup);
  }
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // Parse errors are repaired, never reported; recording them would only cost memory.
  options.max_errors = 0;
  state->output = gumbo_parse_with_options(&options, state->markup.data(), state->markup.size());
  if (!state->output) throw std::bad_alloc();
  return HtmlDocument(std::move(state));
}

// No nesting limit is applied here, so code that goes through such a tree should not recurse by
// depth.
HtmlDocument HtmlDocument::parseDocument(std::string_view markup) {
  auto state = std::make_unique<State>();
  state->markup.assign(markup);
  state->fragment = false;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  state->output = gumbo_parse_with_options(&options, state->markup.data(), state->markup.size());
  if (!state->output) throw std::bad_alloc();
  return HtmlDocument(std::move(state));
}

std::vector<HtmlElement> HtmlDocument::topLevel() const {
  // A fragment's nodes are the children of the html element gumbo puts at the root.
  if (!state_->fragment) return {HtmlElement(state_->output->root)};
  return HtmlElement(state_->output->root).children();
}

void HtmlDocument::walk(const std::function<bool(const HtmlElement&)>& visit) const {
  std::vector<HtmlElement> stack = topLevel();
  // The stack's top is its end, so the order is reversed. With p and ul at the top level, p is
  // popped first and its children go above ul, which waits until p's subtree is done.
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    HtmlElement element = stack.back();
    stack.pop_back();
    if (!visit(element)) continue;
    std::vector<HtmlElement> children = element.children();
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

}  // namespace base
