/*
 * Parses short HTML strings with HtmlDocument and compares the resulting tree with the expected
 * one. The tests reach elements by index through topLevel() and children(), and the names helper
 * reduces a list of elements to its tag names, so one comparison covers kind, order and count.
 * Walking, text, depth and attributes are checked on a tree parsed for that test alone.
 */
#include "base/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/html_nesting.h"

using namespace std::string_literals;

namespace base {
namespace {

std::vector<std::string> names(const std::vector<HtmlElement>& elements) {
  std::vector<std::string> out;
  for (const HtmlElement& element : elements) out.push_back(element.name());
  return out;
}

TEST(HtmlTest, FragmentIsRepairedAsABrowserWould) {
  // A p or div start tag closes an open p, so the three end up as siblings. After </b> later
  // content could still reopen the i, but </i> comes first, so no second i appears beside b.
  const auto document =
      HtmlDocument::parseFragment("<P>one<p>two<DIV>x</div><b><i>bad</b></i><my-tag>t</my-tag>");
  EXPECT_EQ(names(document.topLevel()), (std::vector<std::string>{"p", "p", "div", "b", "my-tag"}));
  EXPECT_EQ(document.topLevel()[1].textContent(), "two");
  EXPECT_EQ(names(document.topLevel()[3].children()), std::vector<std::string>{"i"});
}

TEST(HtmlTest, WalkIsDocumentOrderAndCanSkipChildren) {
  const auto document = HtmlDocument::parseFragment(
      "<div><ul><li>a<ul><li>b</li></ul></li></ul><section><p>c</p></section></div><pre>d</pre>");
  std::vector<std::string> seen;
  document.walk([&](const HtmlElement& element) {
    seen.push_back(element.name());
    // Returning false at ul keeps its li elements out of the result, while the walk still goes on
    // to section.
    return element.name() != "ul";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"div", "ul", "section", "p", "pre"}));
  const auto list = document.topLevel()[0].children()[0];
  EXPECT_EQ(names(list.children()), std::vector<std::string>{"li"});
  EXPECT_EQ(list.textContent(), "ab");
}

TEST(HtmlTest, TextContentKeepsInnerWhiteSpaceAndSkipsCommentsAndTemplates) {
  const auto document = HtmlDocument::parseFragment(
      "<p> a <!-- no -->\n <b>b</b> &amp; <template><i>hidden</i></template></p>");
  EXPECT_EQ(document.topLevel()[0].textContent(), " a \n b & ");
}

TEST(HtmlTest, DeepNestingStopsAtTheBrowsersLimitAndKeepsTheText) {
  std::string markup;
  for (int i = 0; i < 100'000; ++i) markup += "<span>";
  // The s suffix keeps the NUL and the text after it; a plain literal would end there.
  markup += "deep\xff\0text"s;
  const auto document = HtmlDocument::parseFragment(markup);
  std::size_t elements = 0;
  // The count is above zero once incremented, so the walk always descends.
  document.walk([&](const HtmlElement&) { return ++elements > 0; });
  // Each span lies inside the one before, so the number of elements equals the depth.
  EXPECT_EQ(elements, kMaxHtmlDepth);
  EXPECT_EQ(document.topLevel()[0].textContent(), "deep\ufffdtext");
}

TEST(HtmlTest, DocumentGetsItsImpliedElementsAttributesAndParents) {
  const auto document = HtmlDocument::parseDocument(
      "<meta property=og:image content='a&amp;b.png'><title>T</title>"
      "<picture><SOURCE SRCSET=x.png></picture><img alt>");
  ASSERT_EQ(names(document.topLevel()), std::vector<std::string>{"html"});
  const HtmlElement html = document.topLevel()[0];
  EXPECT_FALSE(html.parent());
  EXPECT_EQ(names(html.children()), (std::vector<std::string>{"head", "body"}));
  const HtmlElement meta = html.children()[0].children()[0];
  EXPECT_EQ(meta.attribute("content"), "a&b.png") << "character references decoded";
  EXPECT_EQ(meta.attribute("property"), "og:image");
  EXPECT_FALSE(meta.attribute("name"));
  const HtmlElement body = html.children()[1];
  const HtmlElement source = body.children()[0].children()[0];
  EXPECT_EQ(source.attribute("srcset"), "x.png") << "attribute names are lower case";
  EXPECT_EQ(source.parent()->name(), "picture");
  EXPECT_EQ(body.children()[1].attribute("alt"), "") << "present but empty";
}

}  // namespace
}  // namespace base
