#include "ui/page_media.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

#include "base/html.h"
#include "base/regex.h"
#include "base/runtime.h"
#include "base/utf8.h"

namespace ui {
namespace {

bool startsWithCaseless(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The test every address passes before it is kept (and every srcset address before it is
// even resolved).
bool isUsableUrl(std::string_view url) {
  const std::string_view trimmed = base::trimJs(url);
  return !trimmed.empty() && trimmed != "/" && trimmed.front() != '#' &&
         !startsWithCaseless(trimmed, "javascript:");
}

// ---- resolving -----------------------------------------------------------------------

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The schemes a browser's URL parser treats as web addresses, with their default ports.
struct SpecialScheme {
  std::string_view name;
  std::string_view port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{
    {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}, {"file", ""}}};

const SpecialScheme* specialScheme(std::string_view scheme) {
  const std::string lower = lowerAscii(scheme);
  for (const auto& special : kSpecialSchemes) {
    if (special.name == lower) return &special;
  }
  return nullptr;
}

// The scheme an address begins with, or nothing for a relative reference.
std::optional<std::string_view> schemeOf(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url.front()))) return std::nullopt;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const unsigned char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The address as a URL parser reads it before parsing, in the strict syntax Boost.URL
// parses: blanks and control characters around it dropped, tabs and line breaks inside
// it dropped, every byte a URL may not hold literally percent-encoded (a "%" that starts
// no escape included), a second "#" encoded, and a backslash before the query a slash when
// `backslashIsSlash`.
std::string prepareAddress(std::string_view url, bool backslashIsSlash) {
  std::size_t begin = 0;
  std::size_t end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  bool inQuery = false;
  bool inFragment = false;
  auto encode = [&out](unsigned char c) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    out += escaped;
  };
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '#') {
      if (inFragment) {
        encode(c);
      } else {
        inFragment = true;
        out += '#';
      }
      continue;
    }
    if (c == '?' && !inFragment) inQuery = true;
    if (c == '\\' && backslashIsSlash && !inQuery && !inFragment) {
      out += '/';
      continue;
    }
    if (c == '%' && !(i + 2 < end && isHex(url[i + 1]) && isHex(url[i + 2]))) {
      encode(c);
      continue;
    }
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      encode(c);
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Resolves addresses against one page address.
class Resolver {
 public:
  explicit Resolver(const std::optional<std::string>& baseUrl) {
    if (!baseUrl) return;
    const std::string prepared = prepareAddress(*baseUrl, schemeIsSpecial(*baseUrl));
    auto parsed = boost::urls::parse_uri(prepared);
    if (parsed) {
      base_.emplace(*parsed);
      baseIsSpecial_ = specialScheme(base_->scheme()) != nullptr;
    }
  }

  // The address resolved, or as written when there is no usable base or it cannot be
  // resolved.
  std::string resolve(std::string_view url) const {
    if (!base_) return std::string(url);
    const auto scheme = schemeOf(base::trimJs(url));
    const bool backslashIsSlash = scheme ? specialScheme(*scheme) != nullptr : baseIsSpecial_;
    const std::string prepared = prepareAddress(url, backslashIsSlash);
    auto reference = boost::urls::parse_uri_reference(prepared);
    if (!reference) return std::string(url);
    boost::urls::url out;
    if (!boost::urls::resolve(*base_, *reference, out)) return std::string(url);
    normalize(out);
    return std::string(out.buffer());
  }

 private:
  static bool schemeIsSpecial(std::string_view url) {
    const auto scheme = schemeOf(base::trimJs(url));
    return scheme && specialScheme(*scheme);
  }

  // What a browser's parser does to every web address it returns.
  static void normalize(boost::urls::url& url) {
    url.normalize_scheme();
    const SpecialScheme* special = specialScheme(url.scheme());
    if (!special || !url.has_authority()) return;
    url.set_encoded_host(lowerAscii(url.encoded_host()));
    if (url.has_port() && (url.port().empty() || url.port() == special->port)) url.remove_port();
    // set_encoded_path("/") would write "/./" here.
    if (url.encoded_path().empty()) url.set_path_absolute(true);
  }

  std::optional<boost::urls::url> base_;
  bool baseIsSpecial_ = false;
};

// ---- collecting ----------------------------------------------------------------------

struct Candidate {
  MediaType type = MediaType::kLink;
  std::string url;
  std::optional<std::string> alt = std::nullopt;
  std::optional<std::string> text = std::nullopt;
  bool og = false;
};

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

const base::Regex& whiteSpacePattern() {
  static const base::Regex pattern(R"(\s)");
  return pattern;
}

// Each address of a srcset that passes the test, in order.
std::vector<std::string> srcsetUrls(std::string_view srcset) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= srcset.size()) {
    std::size_t comma = srcset.find(',', start);
    if (comma == std::string_view::npos) comma = srcset.size();
    std::string_view part = base::trimJs(srcset.substr(start, comma - start));
    const auto blank = whiteSpacePattern().search(part);
    const std::size_t word = blank ? blank->begin() : part.size();
    std::string_view url = part.substr(0, word);
    if (isUsableUrl(url)) out.emplace_back(url);
    start = comma + 1;
  }
  return out;
}

// The elements below `root` (not itself) named `name`, in document order.
std::vector<base::HtmlElement> descendantsNamed(const base::HtmlElement& root,
                                                std::string_view name) {
  std::vector<base::HtmlElement> out;
  std::vector<base::HtmlElement> stack = root.children();
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    base::HtmlElement element = stack.back();
    stack.pop_back();
    if (element.name() == name) out.push_back(element);
    std::vector<base::HtmlElement> children = element.children();
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return out;
}

const base::Regex& backgroundImagePattern() {
  static const base::Regex pattern(R"(background-image\s*:\s*url\(\s*(['"]?)(.*?)\1\s*\))",
                                   {.caseless = true});
  return pattern;
}

const base::Regex& documentPattern() {
  static const base::Regex pattern(R"(\.(?:pdf|docx?|xlsx?|pptx?|odt|ods|odp)(?:[?#][\s\S]*)?$)",
                                   {.caseless = true});
  return pattern;
}

// The candidates of one step, in the document order of their elements.
struct Steps {
  std::optional<Candidate> og;
  std::vector<Candidate> images;
  std::vector<Candidate> pictureSources;
  std::vector<Candidate> backgrounds;
  std::vector<Candidate> videos;
  std::vector<Candidate> audio;
  std::vector<Candidate> anchors;
};

void collectPlayable(const base::HtmlElement& element, MediaType type,
                     std::vector<Candidate>& into) {
  into.push_back({type, element.attribute("src").value_or("")});
  for (const auto& source : descendantsNamed(element, "source")) {
    into.push_back({type, source.attribute("src").value_or("")});
  }
}

Steps collect(const base::HtmlDocument& document) {
  Steps steps;
  bool ogSeen = false;
  document.walk([&](const base::HtmlElement& element) {
    const std::string name = element.name();
    if (name == "meta" && !ogSeen && element.attribute("property") == "og:image") {
      ogSeen = true;
      steps.og = Candidate{MediaType::kImage, element.attribute("content").value_or(""),
                           std::nullopt, std::nullopt, true};
    } else if (name == "img") {
      auto alt = nonEmpty(element.attribute("alt"));
      steps.images.push_back({MediaType::kImage, element.attribute("src").value_or(""), alt});
      for (auto& url : srcsetUrls(element.attribute("srcset").value_or(""))) {
        steps.images.push_back({MediaType::kImage, std::move(url), alt});
      }
    } else if (name == "source") {
      const auto parent = element.parent();
      if (parent && parent->name() == "picture") {
        for (auto& url : srcsetUrls(element.attribute("srcset").value_or(""))) {
          steps.pictureSources.push_back({MediaType::kImage, std::move(url)});
        }
      }
    } else if (name == "video") {
      collectPlayable(element, MediaType::kVideo, steps.videos);
    } else if (name == "audio") {
      collectPlayable(element, MediaType::kAudio, steps.audio);
    } else if (name == "a") {
      if (auto href = element.attribute("href")) {
        const MediaType type = documentPattern().test(*href) ? MediaType::kDoc : MediaType::kLink;
        auto text = nonEmpty(std::string(base::trimJs(element.textContent())));
        steps.anchors.push_back({type, std::move(*href), std::nullopt, std::move(text)});
      }
    }
    if (auto style = element.attribute("style")) {
      if (auto match = backgroundImagePattern().search(*style)) {
        steps.backgrounds.push_back({MediaType::kImage, std::string(match->group(*style, 2))});
      }
    }
    return true;
  });
  return steps;
}

// ---- body media ----------------------------------------------------------------------

const base::Regex& markdownImagePattern() {
  static const base::Regex pattern(R"(!\[([^\]]*)\]\(([^)]+)\))");
  return pattern;
}

const base::Regex& markdownLinkPattern() {
  static const base::Regex pattern(R"((?<!!)\[([^\]]+)\]\(([^)]+)\))");
  return pattern;
}

// Each match of the pattern as an item of the type, its first group in `label`.
std::vector<MediaItem> markdownItems(std::string_view body, const base::Regex& pattern,
                                     MediaType type, std::optional<std::string> MediaItem::*label) {
  std::vector<MediaItem> out;
  std::size_t from = 0;
  while (auto match = pattern.search(body, from)) {
    MediaItem item;
    item.type = type;
    item.url = match->group(body, 2);
    item.*label = nonEmpty(std::string(match->group(body, 1)));
    out.push_back(std::move(item));
    from = match->end();
  }
  return out;
}

}  // namespace

std::string_view mediaTypeName(MediaType type) {
  switch (type) {
    case MediaType::kImage:
      return "image";
    case MediaType::kVideo:
      return "video";
    case MediaType::kAudio:
      return "audio";
    case MediaType::kDoc:
      return "doc";
    case MediaType::kLink:
      break;
  }
  return "link";
}

std::vector<MediaItem> extractPageMedia(std::string_view html,
                                        const std::optional<std::string>& baseUrl) {
  // A tag the cut goes through is dropped by the parser, as a browser drops a tag that the
  // end of its input cuts.
  const base::HtmlDocument document =
      base::HtmlDocument::parseDocument(html.substr(0, kPageMediaMaxBytes));
  Steps steps = collect(document);
  const Resolver resolver(baseUrl);

  std::vector<MediaItem> out;
  std::set<std::pair<MediaType, std::string>> taken;
  auto take = [&](Candidate& candidate) {
    // An empty attribute names nothing; resolved, it would name the page itself.
    if (base::trimJs(candidate.url).empty()) return;
    std::string url = resolver.resolve(candidate.url);
    if (!isUsableUrl(url) || !taken.emplace(candidate.type, url).second) return;
    out.push_back({candidate.type, std::move(url), std::move(candidate.alt),
                   std::move(candidate.text), candidate.og});
  };
  if (steps.og) take(*steps.og);
  for (auto* step : {&steps.images, &steps.pictureSources, &steps.backgrounds, &steps.videos,
                     &steps.audio, &steps.anchors}) {
    for (auto& candidate : *step) take(candidate);
  }
  return out;
}

base::Task<std::vector<MediaItem>> extractPageMediaInBackground(
    std::shared_ptr<const std::string> html, std::optional<std::string> baseUrl,
    std::shared_ptr<const std::atomic<bool>> skip) {
  // Made on first use and never destroyed, like the shared pool: a parse still running when
  // the window closes must not hold the process.
  static base::WorkerPool& pool = *std::make_unique<base::WorkerPool>(1).release();
  co_return co_await base::runOn(
      pool, [html = std::move(html), baseUrl = std::move(baseUrl), skip = std::move(skip)] {
        if (skip && skip->load()) return std::vector<MediaItem>{};
        return extractPageMedia(*html, baseUrl);
      });
}

namespace {

base::Task<std::optional<std::vector<MediaItem>>> findUnlessStale(
    std::shared_ptr<const std::string> html, std::optional<std::string> baseUrl,
    std::shared_ptr<const std::atomic<bool>> stale) {
  std::vector<MediaItem> items =
      co_await extractPageMediaInBackground(std::move(html), std::move(baseUrl), stale);
  if (stale->load()) co_return std::nullopt;
  co_return items;
}

}  // namespace

base::Task<std::optional<std::vector<MediaItem>>> PageMediaSearch::find(
    std::shared_ptr<const std::string> html, std::optional<std::string> baseUrl) {
  // Not a coroutine itself: the search before is stale from this call on, not from when the
  // task is first resumed.
  cancel();
  stale_ = std::make_shared<std::atomic<bool>>(false);
  return findUnlessStale(std::move(html), std::move(baseUrl), stale_);
}

void PageMediaSearch::cancel() {
  if (stale_) stale_->store(true);
  stale_.reset();
}

BodyMedia bodyMedia(std::string_view body) {
  const base::ValidUtf8 text(body);
  return {markdownItems(text.view(), markdownImagePattern(), MediaType::kImage, &MediaItem::alt),
          markdownItems(text.view(), markdownLinkPattern(), MediaType::kLink, &MediaItem::text)};
}

std::string_view mediaGlyph(MediaType type) {
  switch (type) {
    case MediaType::kImage:
      return "⬜";
    case MediaType::kVideo:
      return "▶";
    case MediaType::kAudio:
      return "♪";
    case MediaType::kDoc:
      return "⎗";
    case MediaType::kLink:
      break;
  }
  return "↗";
}

const std::string& mediaLabel(const MediaItem& item) {
  if (item.text) return *item.text;
  if (item.alt) return *item.alt;
  return item.url;
}

}  // namespace ui
