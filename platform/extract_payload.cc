#include "platform/extract_payload.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "base/json.h"

namespace platform {
namespace {

// Walks the body for the JSON reader and remembers how far it has read, which is the
// place of the value the reader has just reported.
//
// Outside strings it hands the reader a blank for a tab, a line feed or a carriage return
// (the same white space to JSON), because the reader keeps every byte since the last
// string, number or literal for its error message and writes each control character there
// as "<U+000A>" by way of snprintf: a 2 MiB body of line feeds cost ten times as much to
// refuse as a 2 MiB page to accept. And it hands over a NUL byte outside a string as a
// stray character, because the reader would take it for the end of the input and accept
// `{"html":""}` followed by a NUL and anything at all. Inside strings every byte passes
// unchanged, so a raw control character there is still refused. Places stay byte offsets.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const {
    char c = *at_;
    if (inString_) return c;
    if (c == '\t' || c == '\n' || c == '\r') return ' ';
    if (c == '\0') return kStray;
    return c;
  }
  CountingIterator& operator++() {
    char c = *at_;
    if (!inString_) {
      inString_ = c == '"';
    } else if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      inString_ = false;
    }
    ++at_;
    *furthest_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  // Not JSON anywhere outside a string, not white space, and never quoted back (the
  // reader's quote of its last token is left out of every message).
  static constexpr char kStray = '\x01';

  const char* at_;
  const char** furthest_;
  bool inString_ = false;
  bool escaped_ = false;
};

enum class Field { kHtml, kSourceUrl, kSourceTitle, kOther };

constexpr std::array<std::string_view, 3> kFieldNames = {"html", "source_url", "source_title"};

Field fieldNamed(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (key == kFieldNames[i]) return static_cast<Field>(i);
  }
  return Field::kOther;
}

std::string_view nameOf(Field field) {
  return kFieldNames[static_cast<std::size_t>(field)];
}

// Receives the reader's events. Depth 1 is the inside of the top-level object or array;
// everything deeper belongs to an ignored field and is only counted.
class PayloadReader {
 public:
  using Json = base::Json;

  PayloadReader(std::string_view body, const char** furthest) : body_(body), furthest_(furthest) {}

  bool null() { return scalar("null", std::nullopt); }
  bool boolean(bool) { return scalar("boolean", std::nullopt); }
  bool number_integer(Json::number_integer_t) { return number(); }
  bool number_unsigned(Json::number_unsigned_t) { return number(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return number(); }
  bool string(Json::string_t& value) { return scalar("string", &value); }
  bool binary(Json::binary_t&) { return scalar("binary", std::nullopt); }

  bool start_object(std::size_t) { return open(Container::kObject); }
  bool start_array(std::size_t) { return open(Container::kArray); }

  bool key(Json::string_t& name) {
    if (depth_ == 1) {
      current_ = fieldNamed(name);
      if (current_ != Field::kOther && seen(current_)) {
        shapeError("duplicate field `" + std::string(nameOf(current_)) + "`");
      }
    }
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& e) {
    // The reader's text starts with its exception's name ("[json.exception.….N] ") and,
    // for a syntax error, "parse error at …: "; keep only the problem. It also quotes the
    // token it stopped in, which can be most of the body: leave that out, without copying
    // it again.
    std::string_view text = e.what();
    if (auto name = text.find("] "); text.starts_with('[') && name != std::string_view::npos) {
      text.remove_prefix(name + 2);
    }
    if (text.starts_with("parse error")) {
      if (auto colon = text.find(": "); colon != std::string_view::npos) {
        text.remove_prefix(colon + 2);
      }
    }
    std::string problem =
        withoutQuote(withoutQuote(text, "; last read: '", lastToken), " parsing '", lastToken);
    syntaxError_ = problem + place(position);
    return false;
  }

  std::variant<base::ExtractPayload, PayloadError> result() && {
    if (syntaxError_) return PayloadError{PayloadError::Kind::kSyntax, std::move(*syntaxError_)};
    if (shapeError_) return PayloadError{PayloadError::Kind::kShape, std::move(*shapeError_)};
    return std::move(page_);
  }

 private:
  enum class Container { kObject, kArray };

  // `text` without its first "{opener}{token}'"; the opener comes before the token, so
  // the first one found is the quote's own.
  static std::string withoutQuote(std::string_view text, std::string_view opener,
                                  std::string_view token) {
    auto at = text.find(opener);
    if (at == std::string_view::npos) return std::string(text);
    auto rest = text.substr(at + opener.size());
    if (!rest.starts_with(token) || rest.substr(token.size(), 1) != "'") return std::string(text);
    return std::string(text.substr(0, at)).append(rest.substr(token.size() + 1));
  }

  // The reader knows a number has ended only once it has read the byte after it; that
  // byte is not the number's place.
  bool number() {
    auto read = readSoFar();
    lookahead_ = !read.empty() &&
                 std::string_view("0123456789+-.eE").find(read.back()) == std::string_view::npos;
    scalar("number", std::nullopt);
    lookahead_ = false;
    return true;
  }

  // A value at depth 1 is one of the payload's fields; `text` is set for strings.
  bool scalar(std::string_view kind, std::optional<Json::string_t*> text) {
    if (depth_ == 0) {
      rootTypeError(kind);
    } else if (depth_ == 1) {
      fieldValue(kind, text);
    }
    return true;
  }

  bool open(Container container) {
    if (depth_ == 0) {
      root_ = container;
    } else if (depth_ == 1) {
      fieldValue(container == Container::kObject ? "object" : "array", std::nullopt);
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ != 0) return true;
    if (root_ == Container::kObject && !seen(Field::kHtml)) {
      shapeError("missing field `html`");
    } else if (root_ == Container::kArray && elements_ != 3) {
      shapeError("invalid length " + std::to_string(elements_) +
                 ", expected an array of 3 elements");
    }
    return true;
  }

  void fieldValue(std::string_view kind, std::optional<Json::string_t*> text) {
    Field field = current_;
    if (root_ == Container::kArray) {
      field = elements_ < 3 ? static_cast<Field>(elements_) : Field::kOther;
      ++elements_;
    }
    if (field == Field::kOther) return;
    seen_[static_cast<std::size_t>(field)] = true;
    bool optional = field != Field::kHtml;
    if (text) {
      std::string value = std::move(**text);
      switch (field) {
        case Field::kHtml:
          page_.html = std::move(value);
          break;
        case Field::kSourceUrl:
          page_.source_url = std::move(value);
          break;
        case Field::kSourceTitle:
          page_.source_title = std::move(value);
          break;
        case Field::kOther:
          break;
      }
    } else if (!(optional && kind == "null")) {
      shapeError("invalid type: " + std::string(kind) + ", expected " +
                 (optional ? "a string or null" : "a string") + " for `" +
                 std::string(nameOf(field)) + "`");
    }
  }

  void rootTypeError(std::string_view kind) {
    shapeError("invalid type: " + std::string(kind) +
               ", expected an object with an `html` field or an array of 3 elements");
  }

  bool seen(Field field) const { return seen_[static_cast<std::size_t>(field)]; }

  // Only the first problem is reported; reading goes on so that a syntax error later in
  // the body still wins.
  void shapeError(std::string message) {
    if (!shapeError_) shapeError_ = message + place(readSoFar().size() - (lookahead_ ? 1 : 0));
  }

  std::string_view readSoFar() const {
    return body_.substr(0, static_cast<std::size_t>(*furthest_ - body_.data()));
  }

  std::string place(std::size_t position) const {
    position = std::min(position, body_.size());
    auto before = body_.substr(0, position);
    auto line = 1 + std::count(before.begin(), before.end(), '\n');
    auto lineStart = before.rfind('\n');
    auto column = lineStart == std::string_view::npos ? position : position - lineStart - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  std::string_view body_;
  const char** furthest_;
  int depth_ = 0;
  std::optional<Container> root_;
  Field current_ = Field::kOther;
  std::size_t elements_ = 0;
  bool lookahead_ = false;  // while a number is reported
  std::array<bool, 3> seen_{};
  base::ExtractPayload page_;
  std::optional<std::string> syntaxError_;
  std::optional<std::string> shapeError_;
};

}  // namespace

std::variant<base::ExtractPayload, PayloadError> parseExtractPayload(std::string&& body) {
  const char* furthest = body.data();
  PayloadReader reader(body, &furthest);
  CountingIterator first(body.data(), &furthest);
  CountingIterator last(body.data() + body.size(), &furthest);
  base::Json::sax_parse(first, last, &reader);
  return std::move(reader).result();
}

}  // namespace platform
