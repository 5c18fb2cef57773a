// The media an atom points to: the images, videos, audio, documents and links of the page
// markup an atom was cut from (extractPageMedia, which the card's popup and the canvas's
// media panel show), and the images and links written in Markdown in an atom's body
// (bodyMedia), with the glyphs and labels the views draw for them.
//
// extractPageMedia reads the markup as a browser reads a document (gumbo) and resolves each
// address against the page's own address (Boost.URL) as a browser's URL parser would for
// the cases pages use: scheme and host in lower case, the default port dropped, an empty
// path of a web address made "/", blanks and other characters a URL may not hold
// percent-encoded, a backslash read as a slash in web addresses. An address that cannot be
// resolved, and every address when the page's address is missing or cannot be read, is
// kept as written.
//
// Pure functions of their arguments, any thread; extractPageMediaInBackground is started
// and resumed on the interface thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task.h"

namespace ui {

enum class MediaType { kImage, kVideo, kAudio, kDoc, kLink };

// "image", "video", "audio", "doc", "link".
std::string_view mediaTypeName(MediaType type);

struct MediaItem {
  MediaType type = MediaType::kLink;
  std::string url;                  // absolute where it could be resolved
  std::optional<std::string> alt;   // an image's alternative text, never empty
  std::optional<std::string> text;  // a link's text, trimmed, never empty
  bool og = false;                  // the page's declared preview image

  bool operator==(const MediaItem&) const = default;
};

// Every piece of media the page markup names, in the order of collection: the declared
// preview image (the first meta property="og:image"); each img's src and srcset; each
// srcset of a source inside a picture; the first background-image url(...) of each style
// attribute; each video's and audio's src and the src of the source elements inside them;
// each a href, a document when it ends in the extension of an office or PDF file. An
// address that is empty, "/", or begins with "#" or "javascript:" after resolving is
// dropped, as is a second item of the same type and address.
//
// Only the first kPageMediaMaxBytes of the markup are read (a tag the cut goes through is
// dropped, never read with an address cut short): an atom's raw content is whatever a page
// posted, and a view must list its media in a fraction of a second, not once a document of
// hundreds of megabytes has been parsed into memory.
inline constexpr std::size_t kPageMediaMaxBytes = std::size_t{4} << 20;

std::vector<MediaItem> extractPageMedia(std::string_view html,
                                        const std::optional<std::string>& baseUrl);

// extractPageMedia on a thread of its own, for the views: a page of hostile nesting takes
// the HTML parser seconds, which must hold up neither the interface thread nor the shared
// workers (the database's reads among them). Jobs run one at a time in the order they were
// started; a job whose `skip` flag is set when its turn comes answers nothing at once, so
// that a view which moved on does not leave a queue of stale parses behind it. `html` is
// shared, not copied (an atom's raw content can be megabytes).
base::Task<std::vector<MediaItem>> extractPageMediaInBackground(
    std::shared_ptr<const std::string> html, std::optional<std::string> baseUrl,
    std::shared_ptr<const std::atomic<bool>> skip = nullptr);

// A view's latest search for page media (the card's popup, the canvas's media panel): each
// find() makes the one before it stale, and so do cancel() and the end of the search's
// owner. A stale search is skipped if it has not started and answers nothing if it has, so
// a view that moved on is neither held up by its old parses nor handed their media.
// Interface thread.
class PageMediaSearch {
 public:
  PageMediaSearch() = default;
  PageMediaSearch(const PageMediaSearch&) = delete;
  PageMediaSearch& operator=(const PageMediaSearch&) = delete;
  ~PageMediaSearch() { cancel(); }

  // The media of `html` against `baseUrl`, or nothing when this search went stale before it
  // ended (the owner may be gone by then: touch it only after a value).
  base::Task<std::optional<std::vector<MediaItem>>> find(std::shared_ptr<const std::string> html,
                                                         std::optional<std::string> baseUrl);
  void cancel();

 private:
  std::shared_ptr<std::atomic<bool>> stale_;
};

// The Markdown images and links of a body, each list in order of appearance, duplicates
// kept.
struct BodyMedia {
  std::vector<MediaItem> images;  // ![alt](url)
  std::vector<MediaItem> links;   // [text](url), text not empty, not after a "!"

  bool empty() const { return images.empty() && links.empty(); }
  bool operator==(const BodyMedia&) const = default;
};

BodyMedia bodyMedia(std::string_view body);

// The glyph a tile or list line shows for the type: "⬜" image, "▶" video, "♪" audio,
// "⎗" document, "↗" link.
std::string_view mediaGlyph(MediaType type);

// What a tile's tooltip and a list line say of an item: its text, else its alt text, else
// its address.
const std::string& mediaLabel(const MediaItem& item);

}  // namespace ui
