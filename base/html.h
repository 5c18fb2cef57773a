// HTML parsing with the browser's repair rules (gumbo's HTML5 tree construction).
//
// `HtmlDocument::parseFragment` parses markup as the contents of a `div`, the way a
// browser fills an element from markup; `HtmlDocument::parseDocument` parses it as a whole
// page, the way a browser reads a document (html, head and body made when missing).
// Either way unclosed and misnested tags are repaired, nothing is rejected. A fragment
// nests at most kMaxHtmlDepth levels deep, as in a browser (base/html_nesting.h). The document
// owns the whole tree; an `HtmlElement` is a small view into it and must not outlive its
// document.
//
// Element walks and text extraction use explicit stacks, so deeply nested markup cannot
// exhaust the machine stack. A template element's contents are not part of the tree that
// is walked, as in a browser's DOM.
//
// Threads: a document is used by one thread at a time; separate documents are independent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/html_nesting.h"

struct GumboInternalNode;

namespace base {

class HtmlElement {
 public:
  // The lower-case element name ("p", "ul", or an unknown tag's own name).
  std::string name() const;
  // Child elements in document order (text and comments left out).
  std::vector<HtmlElement> children() const;
  // All descendant text, concatenated in document order, untrimmed (DOM textContent).
  std::string textContent() const;
  // The value of the attribute `name` (lower case) with character references decoded, or
  // nothing when the element has no such attribute.
  std::optional<std::string> attribute(std::string_view name) const;
  // The parent element; nothing for the html element at the root (a fragment's top-level
  // elements have the html element the parser puts around them as parent).
  std::optional<HtmlElement> parent() const;

 private:
  friend class HtmlDocument;
  explicit HtmlElement(const GumboInternalNode* node) : node_(node) {}
  const GumboInternalNode* node_;
};

class HtmlDocument {
 public:
  // `scripts`: whether the text of scripts and style sheets outside paragraphs, quotes,
  // preformatted blocks and list items is kept (base/html_nesting.h).
  static HtmlDocument parseFragment(std::string_view markup,
                                    ScriptText scripts = ScriptText::kKeep);
  static HtmlDocument parseDocument(std::string_view markup);

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // A fragment's top-level elements, in order; for a document, its html element.
  std::vector<HtmlElement> topLevel() const;

  // Visits every element in document order (pre-order). The visitor returns true to walk
  // into the element's children, false to skip them.
  void walk(const std::function<bool(const HtmlElement&)>& visit) const;

 private:
  struct State;  // the markup (gumbo points into it) and gumbo's output
  explicit HtmlDocument(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace base
