/*
 * Checks which media are found in page markup and in Markdown bodies, in what order and under
 * which addresses. Small builders make the expected items, and whole lists are compared with
 * MediaItem's equality, so a wrong order, label or preview flag fails just as a wrong address
 * does. The srcset and address tables compare addresses alone and go through extractPageMedia,
 * since the splitter and the resolver are local to the implementation.
 */
#include "ui/page_media.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ui {

// GoogleTest finds this through argument-dependent lookup in MediaItem's namespace, so it must
// stay outside the unnamed namespace below. Without it a failure would show an item as raw bytes.
void PrintTo(const MediaItem& item, std::ostream* out) {
  *out << "{" << mediaTypeName(item.type) << " " << item.url;
  if (item.alt) *out << " alt=" << *item.alt;
  if (item.text) *out << " text=" << *item.text;
  if (item.og) *out << " og";
  *out << "}";
}

namespace {

// A relative address replaces the last path segment, so the file name here matters: "other.html"
// resolves to "/dir/other.html", not to something below page.html.
constexpr const char* kBase = "https://site.example/dir/page.html";

MediaItem item(MediaType type, std::string url, std::optional<std::string> text = std::nullopt) {
  MediaItem out;
  out.type = type;
  out.url = std::move(url);
  out.text = std::move(text);
  return out;
}
// The label goes into alt here and into text in item(), matching the fields that extraction fills
// for images and for links.
MediaItem image(std::string url, std::optional<std::string> alt = std::nullopt) {
  MediaItem out = item(MediaType::kImage, std::move(url));
  out.alt = std::move(alt);
  return out;
}

// Every collection step in one page, out of order in the markup: the result follows the
// steps, each in document order.
TEST(PageMediaTest, CollectsEveryStepInItsOrder) {
  // Several elements are there to be passed over. The second og:image comes after the first has
  // been taken; the source with only a srcset sits in a video, not a picture, and its missing src
  // becomes an empty address that is dropped; r.png is the second url of its style attribute, and
  // only the first is read. The source inside a div shows that a video's sources need not be its
  // direct children.
  const std::string page = R"html(<html style="background-image:url(root.png)"><head>
      <meta property="og:title" content="not an image">
      <meta property="og:image" content="/og.png">
      <meta property="og:image" content="/second-og.png"></head><body>
    <a href="/docs/Report.PDF"> Annual report </a>
    <audio src="a.mp3"><source src="a.ogg"></audio>
    <video src="v.mp4"><div><source src="v.webm"></div><source srcset="not-a-picture.png"></video>
    <div style="color: red; background-image : url( 'bg one.png' ) ; x">
      <span style='background-image:url("q.png"), url(r.png)'>s</span></div>
    <picture><source srcset="p1.webp 1x, p2.webp 2x"><img src="p.jpg" alt="Picture"></picture>
    <img src="a.png" alt="" srcset="b.png 2x,c.png  480w">
    <a href="sheet.xlsx?download=1#top">Sheet</a><a href="page.pdf.html">Not a PDF</a>
    <a href="/about"><img src="logo.svg" alt="Logo"> </a>
  </body></html>)html";
  // Items are grouped by step, not by place in the markup: p.jpg comes before p1.webp, although
  // its img follows the source, because the images step runs before the picture sources. The last
  // link has no text, since its only text is a blank that trims to nothing.
  const std::vector<MediaItem> expected{
      [] {
        // The image() builder leaves og false, so the preview image needs the flag set by hand for
        // the comparison to hold.
        MediaItem og = image("https://site.example/og.png");
        og.og = true;
        return og;
      }(),
      image("https://site.example/dir/p.jpg", "Picture"),
      image("https://site.example/dir/a.png"),
      image("https://site.example/dir/b.png"),
      image("https://site.example/dir/c.png"),
      image("https://site.example/dir/logo.svg", "Logo"),
      image("https://site.example/dir/p1.webp"),
      image("https://site.example/dir/p2.webp"),
      image("https://site.example/dir/root.png"),
      image("https://site.example/dir/bg%20one.png"),
      image("https://site.example/dir/q.png"),
      item(MediaType::kVideo, "https://site.example/dir/v.mp4"),
      item(MediaType::kVideo, "https://site.example/dir/v.webm"),
      item(MediaType::kAudio, "https://site.example/dir/a.mp3"),
      item(MediaType::kAudio, "https://site.example/dir/a.ogg"),
      item(MediaType::kDoc, "https://site.example/docs/Report.PDF", "Annual report"),
      item(MediaType::kDoc, "https://site.example/dir/sheet.xlsx?download=1#top", "Sheet"),
      item(MediaType::kLink, "https://site.example/dir/page.pdf.html", "Not a PDF"),
      item(MediaType::kLink, "https://site.example/about"),
  };
  EXPECT_EQ(extractPageMedia(page, kBase), expected);
}

TEST(PageMediaTest, SrcsetPartsAreTestedBeforeAndAfterResolving) {
  struct Case {
    const char* srcset;
    std::optional<std::string> base;
    std::vector<std::string> urls;
  };
  // The parts "#frag" and "/" show why the test before resolving is needed: against this base they
  // would become full https addresses and pass the later test. The case with a no-break space
  // shows that it is trimmed like other white space.
  const std::vector<Case> cases{
      {"one.png 1x, two.png 2x",
       kBase,
       {"https://site.example/dir/one.png", "https://site.example/dir/two.png"}},
      {"one.png,two.png", std::nullopt, {"one.png", "two.png"}},
      {" one.png\t480w ,\u00a0two.png", std::nullopt, {"one.png", "two.png"}},
      {"#frag 1x, , javascript:alert(1) 2x, / 3x, ok.png",
       kBase,
       {"https://site.example/dir/ok.png"}},
      {"", kBase, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> urls;
    // The img has no src, which yields an empty address that is dropped, so what remains comes
    // from the srcset alone.
    for (const auto& found :
         extractPageMedia(std::string("<img srcset=\"") + c.srcset + "\">", c.base)) {
      urls.push_back(found.url);
    }
    EXPECT_EQ(urls, c.urls) << c.srcset;
  }
}

// One link per case: what its address becomes against the base, or nothing when dropped.
TEST(PageMediaTest, AddressesAreResolvedThenTested) {
  struct Case {
    std::string href;
    std::optional<std::string> base;
    std::optional<std::string> url;
  };
  // Unlike a srcset part, an href is tested only after resolving, so "/" and "#top" are kept with
  // a base and dropped without one. A blank href is dropped before resolving, as it would
  // otherwise name the page itself. In "50%.png" the two characters after "%" are not both hex
  // digits, so the sign becomes "%25". The relative "img\x.png" has no scheme of its own, so the
  // https base decides that its backslash is read as a slash.
  const std::vector<Case> cases{
      {"other.html", kBase, "https://site.example/dir/other.html"},
      {"other.html", std::nullopt, "other.html"},
      {"../up.png", kBase, "https://site.example/up.png"},
      {"//cdn.example/x.png", kBase, "https://cdn.example/x.png"},
      {"?q=1", kBase, "https://site.example/dir/page.html?q=1"},
      {"#top", kBase, "https://site.example/dir/page.html#top"},
      {"#top", std::nullopt, std::nullopt},
      {"#top", "https://site.example", "https://site.example/#top"},
      {"#", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"/", kBase, "https://site.example/"},
      {"  ", kBase, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"javascript:alert(1)", kBase, std::nullopt},
      {"JavaScript:alert(1)", std::nullopt, std::nullopt},
      {" javascript:void(0)", std::nullopt, std::nullopt},
      {"mailto:me@site.example", kBase, "mailto:me@site.example"},
      {"HTTPS://Site.EXAMPLE:443/A b.png", kBase, "https://site.example/A%20b.png"},
      {"http://site.example:8080", kBase, "http://site.example:8080/"},
      {"img\\x.png", kBase, "https://site.example/dir/img/x.png"},
      {"caf\u00e9 50%.png", kBase, "https://site.example/dir/caf%C3%A9%2050%25.png"},
      {" spaced.png\n", kBase, "https://site.example/dir/spaced.png"},
      // A base that cannot be read leaves every address as written.
      {"other.html", "not a url", "other.html"},
      {"other.html", "http://[bad/", "other.html"},
      {"#top", "not a url", std::nullopt},
      // An address that cannot be resolved is kept as written.
      {"http://[::1/x", kBase, "http://[::1/x"},
  };
  for (const auto& c : cases) {
    const auto found = extractPageMedia("<a href=\"" + c.href + "\">x</a>", c.base);
    // Stays empty when the link was dropped, which is how the table writes that outcome.
    std::optional<std::string> url;
    if (!found.empty()) url = found.front().url;
    EXPECT_EQ(url, c.url) << "href " << c.href << " base " << c.base.value_or("(none)");
  }
}

TEST(PageMediaTest, DuplicatesAreDroppedByTypeAndResolvedAddress) {
  // The type is part of the key, so one address can appear once per type. The srcset and the
  // background repeat the img's address as images, and the second link repeats the first, whose
  // text "a" is the one kept.
  const auto found = extractPageMedia(
      "<img src='/x.png' srcset='https://site.example/x.png 2x'><a href='x.png'>a</a>"
      "<a href='/x.png'>b</a><div style='background-image:url(/x.png)'></div>",
      "https://site.example/");
  EXPECT_EQ(found,
            (std::vector<MediaItem>{image("https://site.example/x.png"),
                                    item(MediaType::kLink, "https://site.example/x.png", "a")}))
      << "the same address is kept once as an image and once as a link";
}

TEST(PageMediaTest, BrokenAndEmptyMarkupYieldsWhatItCan) {
  EXPECT_TRUE(extractPageMedia("", kBase).empty());
  EXPECT_TRUE(extractPageMedia("just text, no markup", std::nullopt).empty());
  // After the closing quote of alt, the parser reads the next "<p" as an attribute name, so the
  // ">" behind it ends the img tag. The link that is never closed still gives its text.
  EXPECT_EQ(extractPageMedia("<p><img src=a.png alt='A<b>'<p>unclosed <a href=b>b", std::nullopt),
            (std::vector<MediaItem>{image("a.png", "A<b>"), item(MediaType::kLink, "b", "b")}))
      << "markup in attributes is text";
  // Template contents are not part of the page, as in a browser's document.
  EXPECT_TRUE(extractPageMedia("<template><img src=t.png></template>", std::nullopt).empty());
}

TEST(PageMediaTest, OnlyTheFirstMegabytesOfAPageAreRead) {
  const std::string straddling = "<a href='https://site.example/whole-address'>cut</a>";
  std::string page = "<a href='https://site.example/first'>first</a><p>";
  // The filler ends half a link's length before the limit. The link is 52 characters long, so the
  // cut falls after 26 of them, inside the quoted href.
  page.append(kPageMediaMaxBytes - page.size() - straddling.size() / 2, 'x');
  page += straddling + "<a href='https://site.example/after'>after</a>";
  EXPECT_EQ(extractPageMedia(page, kBase),
            (std::vector<MediaItem>{item(MediaType::kLink, "https://site.example/first", "first")}))
      << "the tag cut at the limit is not read with its address cut short";
}

TEST(PageMediaTest, BodyMediaFindsMarkdownImagesAndLinksInOrder) {
  // The third line holds the odd cases. A quoted title stays part of the address, because the
  // pattern takes everything up to the first ")". A link's text may contain "[", so the match
  // starts at the outer bracket and gives "a [nested". The address "j(k" ends at the first ")"
  // too.
  const std::string body =
      "See ![A chart](https://x.example/c.png) and [the source](https://x.example/s),\n"
      "![](https://x.example/bare.png) [](https://x.example/empty) [again](https://x.example/s)\n"
      "![t](https://x.example/t.png \"title\") [a [nested](https://x.example/n) ![i](j(k)";
  const BodyMedia media = bodyMedia(body);
  EXPECT_EQ(media.images,
            (std::vector<MediaItem>{
                image("https://x.example/c.png", "A chart"), image("https://x.example/bare.png"),
                image("https://x.example/t.png \"title\"", "t"), image("j(k", "i")}));
  // The empty link is missing because a link's text needs at least one character, while the image
  // with empty brackets is kept without alt text. The repeated address stays, as nothing here
  // removes duplicates.
  EXPECT_EQ(media.links,
            (std::vector<MediaItem>{item(MediaType::kLink, "https://x.example/s", "the source"),
                                    item(MediaType::kLink, "https://x.example/s", "again"),
                                    item(MediaType::kLink, "https://x.example/n", "a [nested")}));
  // The blank between "]" and "(" is enough to prevent a match.
  EXPECT_TRUE(bodyMedia("no media here [x] (y)").empty());
}

TEST(PageMediaTest, GlyphsAndLabels) {
  EXPECT_EQ(mediaGlyph(MediaType::kImage), "⬜");
  EXPECT_EQ(mediaGlyph(MediaType::kVideo), "▶");
  EXPECT_EQ(mediaGlyph(MediaType::kAudio), "♪");
  EXPECT_EQ(mediaGlyph(MediaType::kDoc), "⎗");
  EXPECT_EQ(mediaGlyph(MediaType::kLink), "↗");
  // The three labels follow the order of preference: text, then alt, then the address, which is
  // there for each item.
  EXPECT_EQ(mediaLabel(item(MediaType::kLink, "u", "text")), "text");
  EXPECT_EQ(mediaLabel(image("u", "alt")), "alt");
  EXPECT_EQ(mediaLabel(image("u")), "u");
  EXPECT_EQ(mediaTypeName(MediaType::kDoc), "doc");
}

}  // namespace
}  // namespace ui
