#include "base/html_nesting.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/html.h"

namespace base {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// How deep gumbo nests the markup's elements, parsed as it stands: the deepest element that
// was open (a void element, or an empty p made from a stray </p>, hangs one level below).
std::size_t depthOf(const std::string& markup) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboTag tag = node->v.element.tag;
    const bool leaf = (node->parse_flags & GUMBO_INSERTION_CONVERTED_FROM_END_TAG) ||
                      tag == GUMBO_TAG_BR || tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_HR ||
                      tag == GUMBO_TAG_INPUT || tag == GUMBO_TAG_COL;
    if (!leaf) deepest = std::max(deepest, depth);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
    }
  }
  gumbo_destroy_output(&options, output);
  return deepest;
}

std::size_t depthOf(const HtmlDocument& document) {
  std::size_t deepest = 0;
  std::vector<std::pair<HtmlElement, std::size_t>> stack;
  for (const HtmlElement& element : document.topLevel()) stack.emplace_back(element, 1);
  while (!stack.empty()) {
    auto [element, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const HtmlElement& child : element.children()) stack.emplace_back(child, depth + 1);
  }
  return deepest;
}

std::size_t countOf(char c, const HtmlDocument& document) {
  std::size_t count = 0;
  for (const HtmlElement& element : document.topLevel()) {
    const std::string text = element.textContent();
    count += static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
  }
  return count;
}

// Random markup of the given tags: start tags (some written self-closing), end tags, text
// and comments.
std::string randomMarkup(std::mt19937& random, const std::vector<std::string>& tags) {
  std::string markup;
  const std::size_t count = 20 + random() % 300;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& tag = tags[random() % tags.size()];
    const unsigned kind = random() % 8;
    if (kind < 4) {
      markup += "<" + tag + (random() % 4 == 0 ? " id=" + std::to_string(random() % 3) : "") +
                (random() % 10 == 0 ? "/>" : ">");
    } else if (kind < 6) {
      markup += "</" + tag + ">";
    } else if (kind == 6) {
      markup += "text ";
    } else {
      markup += "<!-- c -->";
    }
  }
  return markup;
}

TEST(HtmlNestingTest, MarkupThatStaysWithinTheLimitIsLeftAlone) {
  // Elements of these kinds sit in the tree exactly as deep as they were open (no table
  // fostering them out, no formatting element moved), so the tree's depth is the deepest the
  // parser's stack went, and the limit is met exactly.
  const std::vector<std::string> structural = {
      "div",     "span", "p",  "ul",  "li",         "ol",     "dl",       "dd",  "dt",
      "section", "h1",   "h2", "pre", "blockquote", "button", "custom-x", "foo", "br"};
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const std::string markup = randomMarkup(random, structural);
    const std::size_t depth = depthOf(markup);
    SCOPED_TRACE(markup);
    EXPECT_FALSE(limitNesting(markup, depth));
    if (depth < 2) continue;
    const std::optional<std::string> limited = limitNesting(markup, depth - 1);
    ASSERT_TRUE(limited);
    EXPECT_EQ(depthOf(*limited), depth - 1);
  }
  // With tables, formatting, select and foreign content the tree may sit shallower than the
  // stack went, and a tag that first closes elements may open up to three levels (a cell with
  // its implied row and body) past the limit; within that, the same holds. (Foreign content is kept
  // to the names SVG and MathML have: an SVG "table" or "select" is always left out, see below.)
  const std::vector<std::vector<std::string>> vocabularies = {
      {"div",      "span",   "p",        "ul",       "li",      "h1",     "pre",
       "custom-x", "b",      "i",        "a",        "font",    "nobr",   "table",
       "tr",       "td",     "th",       "tbody",    "caption", "col",    "colgroup",
       "select",   "option", "optgroup", "template", "form",    "button", "object",
       "textarea", "script", "ruby",     "rt",       "img",     "input"},
      {"div",
       "span",
       "p",
       "ul",
       "li",
       "b",
       "i",
       "svg",
       "math",
       "mi",
       "mtext",
       "g",
       "path",
       "foreignObject",
       "desc",
       "title",
       "annotation-xml",
       "button",
       "script",
       "style"},
  };
  for (const std::vector<std::string>& tags : vocabularies) {
    for (int round = 0; round < 300; ++round) {
      const std::string markup = randomMarkup(random, tags);
      const std::size_t depth = depthOf(markup);
      SCOPED_TRACE(markup);
      if (const std::optional<std::string> limited = limitNesting(markup, depth)) {
        EXPECT_LE(depthOf(*limited), depth);
      }
      if (depth < 4) continue;
      const std::optional<std::string> limited = limitNesting(markup, depth - 3);
      if (limited) EXPECT_LE(depthOf(*limited), depth - 3 + 3);
    }
  }
}

TEST(HtmlNestingTest, HostileNestingStopsAtTheLimitAndKeepsItsText) {
  struct Case {
    const char* name;
    std::string unit;
  };
  const std::vector<Case> cases = {
      {"unclosed divs", "<div>x"},
      {"nested lists", "<ul><li>x"},
      {"paragraphs, bold and lists", "<p><b><ul><li>x"},
      {"nested tables", "<table><tr><td>x"},
      {"nested formatting", "<b><i>x"},
      {"foreign content", "<svg><g>x"},
      {"unknown elements", "<my-element>x"},
      {"objects", "<object>x"},
      {"headings and sections", "<section><h2>x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string markup = repeat(c.unit, 5'000);
    const std::optional<std::string> limited = limitNesting(markup);
    ASSERT_TRUE(limited);
    const HtmlDocument document = HtmlDocument::parseFragment(markup);
    EXPECT_LE(depthOf(document), kMaxHtmlDepth + 3);
    EXPECT_EQ(countOf('x', document), 5'000U);
  }
}

TEST(HtmlNestingTest, EndTagsOfElementsLeftOutGoWithThemAndTheRestClosesAsWritten) {
  const std::string markup =
      repeat("<div>", 600) + "<p>inner</p>" + repeat("</div>", 600) + "<p>after</p>";
  const HtmlDocument document = HtmlDocument::parseFragment(markup);
  const std::vector<HtmlElement> top = document.topLevel();
  ASSERT_EQ(top.size(), 2U);
  EXPECT_EQ(top[0].name(), "div");
  EXPECT_EQ(top[0].textContent(), "inner");
  EXPECT_EQ(top[1].name(), "p");
  EXPECT_EQ(top[1].textContent(), "after");
}

TEST(HtmlNestingTest, RawTextOfAnElementLeftOutStaysText) {
  const std::string deep = repeat("<div>", 600);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<script>if (a<b) x = \"</div>\";</script>", "if (a<b) x = \"</div>\";"},
      {"<style>p > a { content: \"&amp;\" }</style>", "p > a { content: \"&amp;\" }"},
      {"<textarea>a &amp; <b>bold</b></textarea>", "a & <b>bold</b>"},
      {"<script><!--<script>x</script>still script</script>", "<!--<script>x</script>still script"},
  };
  for (const auto& [raw, text] : cases) {
    SCOPED_TRACE(raw);
    const HtmlDocument document = HtmlDocument::parseFragment(deep + raw + "<p>after");
    EXPECT_EQ(document.topLevel()[0].textContent(), text + "after");
  }
}

TEST(HtmlNestingTest, FormattingReopenedInEveryParagraphIsForgottenPastItsBudget) {
  // Each paragraph reopens every bold element opened before it (their attributes differ,
  // so the three-alike rule drops none): without a bound, thousands per paragraph.
  std::string markup;
  for (int i = 0; i < 20'000; ++i) markup += "<p><b id=" + std::to_string(i) + ">x</p>";
  const HtmlDocument document = HtmlDocument::parseFragment(markup);
  EXPECT_LE(depthOf(document), kMaxHtmlDepth + 3);
  EXPECT_EQ(countOf('x', document), 20'000U);
  // A few reopened elements are what they always were.
  EXPECT_FALSE(limitNesting(repeat("<p><b>x</p>y", 200)));
}

TEST(HtmlNestingTest, ScriptTextOutsideBlocksCanBeLeftOut) {
  const std::string markup =
      repeat("<div>", 200) +
      "<script>var a = \"<p>not a paragraph</p>\";</script>"
      "<p>para<script>kept()</script></p><ul><li>item<style>.k{}</style></ul>"
      "<style>.gone{}</style>";
  const HtmlDocument all = HtmlDocument::parseFragment(markup);
  EXPECT_EQ(all.topLevel()[0].textContent(),
            "var a = \"<p>not a paragraph</p>\";parakept()item.k{}.gone{}");
  const HtmlDocument blocks = HtmlDocument::parseFragment(markup, ScriptText::kInBlocksOnly);
  EXPECT_EQ(blocks.topLevel()[0].textContent(), "parakept()item.k{}");
  // The elements stay where they were, only empty.
  std::vector<std::string> names;
  blocks.walk([&](const HtmlElement& element) {
    if (element.name() != "div") names.push_back(element.name());
    return true;
  });
  EXPECT_EQ(names,
            (std::vector<std::string>{"script", "p", "script", "ul", "li", "style", "style"}));
}

TEST(HtmlNestingTest, ForeignContentThatWouldAbortTheParserIsRewritten) {
  // Each of these fails an assertion inside gumbo, which ends the process.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"<table><svg><desc><![CDATA[x]]>y", {"svg", "table"}},
      {"<table><tr><math><mi><![CDATA[x]]>y", {"math", "table"}},
      {"<math><html><mtext><template></template></body>z", {"math"}},
      {"<table><svg><select><foreignObject><select><table>", {"svg", "table", "table"}},
  };
  for (const auto& [markup, top] : cases) {
    SCOPED_TRACE(markup);
    EXPECT_TRUE(limitNesting(markup));
    std::vector<std::string> names;
    for (const HtmlElement& element : HtmlDocument::parseFragment(markup).topLevel()) {
      names.push_back(element.name());
    }
    EXPECT_EQ(names, top);
  }
  // The same sections outside a table are parsed as they are.
  EXPECT_FALSE(limitNesting("<svg><desc><![CDATA[x]]>y</desc></svg>"));
}

}  // namespace
}  // namespace base
