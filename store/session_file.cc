/*
 * Turns a session with its atoms and links into JSON text and back, and connects both directions
 * to the save and open dialogs. Writing streams the records through one JsonWriter into a string.
 * Reading parses the bytes, lets checkShape judge the document, and only then builds records. That
 * order matters: the builders call at() on fields checkShape has proved present and textual, and
 * use the tolerant field helpers for the rest. A map from old to new atom ids is filled before
 * parents and link ends are looked up, so a reference may point forwards in the file.
 */
#include "store/session_file.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/random.h"
#include "base/utf8.h"

namespace store {
namespace {

using base::Json;

// checkShape compares this as a double, so a file saying 1 or 1.0 passes while 2 or the text "1"
// does not.
constexpr int kFileVersion = 1;

// Whole numbers are written without a fraction, as the interface's own JSON writer does
// ("x": 120, not 120.0); readers see the same number either way.
void writeNumber(base::JsonWriter& out, double value) {
  // Up to this magnitude each whole number has an exact double, and the cast to int64 cannot
  // overflow. 120.0 takes the integer branch and is written as 120; -40.5 fails the trunc test and
  // goes out as a double.
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kExact) {
    out.number(static_cast<std::int64_t>(value));
  } else {
    out.number(value);
  }
}

void writeText(base::JsonWriter& out, std::string_view key, std::string_view value) {
  out.key(key);
  out.string(value);
}

void writeSession(base::JsonWriter& out, const Session& session, EmptyColumns emptyColumns) {
  out.beginObject();
  writeText(out, "id", session.id);
  writeText(out, "title", session.title);
  out.key("created_at");
  out.number(session.created_at);
  out.key("updated_at");
  out.number(session.updated_at);
  out.key("pinned");
  out.boolean(session.pinned);
  out.key("token_count");
  out.number(session.token_count);
  writeText(out, "origin", session.origin.text());
  // The pairs hold pointers to the optionals, so `*value` asks whether there is a text and
  // `**value` is that text. A present but empty string is written as "", not as null.
  for (const auto& [key, value] :
       {std::pair{"query", &session.query}, std::pair{"url", &session.url},
        std::pair{"subtitle", &session.subtitle}}) {
    if (*value) {
      writeText(out, key, **value);
    } else if (emptyColumns == EmptyColumns::kNull) {
      out.key(key);
      out.null();
    }
  }
  // Unlike the three fields above, an unset parser mode is left out under both EmptyColumns
  // settings.
  if (session.parserMode) writeText(out, "parserMode", session.parserMode->text());
  out.endObject();
}

void writeAtom(base::JsonWriter& out, const model::Atom& atom) {
  out.beginObject();
  writeText(out, "id", atom.id);
  writeText(out, "title", atom.title);
  writeText(out, "body", atom.body);
  out.key("parent_id");
  // The key is written for a root too, with null as its value, because checkShape refuses an atom
  // that has no "parent_id" key.
  if (atom.parent_id) {
    out.string(*atom.parent_id);
  } else {
    out.null();
  }
  writeText(out, "session_id", atom.session_id);
  out.key("timestamp");
  out.number(atom.timestamp);
  out.key("noise");
  out.boolean(atom.noise);
  out.key("depth");
  out.number(std::int64_t{atom.depth});
  writeText(out, "raw_content", atom.raw_content);
  out.key("children_parsed");
  out.boolean(atom.children_parsed);
  // x and y are tested separately, so either may stand alone. An unset one is left out, and
  // numberField reads the missing key back as unset.
  if (atom.x) {
    out.key("x");
    writeNumber(out, *atom.x);
  }
  if (atom.y) {
    out.key("y");
    writeNumber(out, *atom.y);
  }
  if (atom.color) writeText(out, "color", *atom.color);
  out.endObject();
}

void writeLink(base::JsonWriter& out, const SkiaLink& link) {
  out.beginObject();
  writeText(out, "id", link.id);
  writeText(out, "from_id", link.from_id);
  writeText(out, "to_id", link.to_id);
  writeText(out, "session_id", link.session_id);
  // The note is written for whoever reads the file; readSessionFile does not take it over.
  if (link.note) writeText(out, "note", *link.note);
  out.endObject();
}

// --- Reading -----------------------------------------------------------------------------
// Only the fields named by the checks are checked. The other fields of a record are taken
// over when their value fits the record, and otherwise read as a missing value would be.

// The truth value the interface's script gives a JSON value.
bool truthy(const Json& value) {
  // Arrays and objects, even empty ones, fall to the default and count as true, as does the text
  // "false". checkShape depends on this: `"session":[]` gets past the truth test and is then
  // reported as a malformed session.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // NaN compares unequal to 0, so it needs its own test to count as false.
      return number != 0 && !std::isnan(number);
    }
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return true;
  }
}

// Null means the key is missing; a key holding JSON null gives a pointer to that null value.
// parent_id and skiaLinks are judged by this difference. The pointer leads into the object and is
// good only while the object lives unchanged.
const Json* field(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Accepts the null pointer from field(), so a missing key and a value of another type fail alike.
bool isText(const Json* value) {
  return value && value->is_string();
}

std::optional<std::string> textField(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (!isText(value)) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> numberField(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Reads a number as Int, or nothing when it is missing, not a number or out of range. Negative
// whole numbers are compared exactly as int64; unsigned and fractional ones take the double path
// below.
template <typename Int>
std::optional<Int> integerField(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  // is_number_integer() is also true for unsigned values. They are kept out of this branch because
  // one above the int64 maximum would not survive get<std::int64_t>(); as a double,
  // 18446744073709551615 fails the range check instead.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    const auto number = value->get<std::int64_t>();
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
      return std::nullopt;
    }
    return static_cast<Int>(number);
  }
  // For a 32-bit int the accepted range is -2147483648 up to, but not including, 2147483648.
  // Negating the minimum gives that upper bound exactly, where the int64 maximum would be rounded
  // on its way to double.
  const double number = value->get<double>();
  // The bounds are powers of two, exact as doubles; the upper one is excluded.
  if (!std::isfinite(number) || number < static_cast<double>(std::numeric_limits<Int>::min()) ||
      number >= -static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::nullopt;
  }
  // The cast cuts a fraction towards zero, 3.9 to 3 and -3.9 to -3. Converting a double that does
  // not fit is undefined, so the range check has to come first.
  return static_cast<Int>(number);
}

// A missing key is false; other values go by truthy, so 1 sets the flag and so does the text
// "false".
bool flagField(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  return value && truthy(*value);
}

Json parseJson(std::string_view bytes) {
  std::optional<Json> parsed = base::parseJsonText(bytes);
  if (!parsed) throw SessionFileError(std::string(kSessionFileNotJson));
  return std::move(*parsed);
}

// Throws at the first failure, in the order envelope, session, atoms, links. readSessionFile reads
// required fields without testing them again, so dropping a check here means adding one there.
void checkShape(const Json& file) {
  if (!file.is_object()) throw SessionFileError(std::string(kSessionFileNotExport));
  const Json* version = field(file, "version");
  const Json* session = field(file, "session");
  const Json* atoms = field(file, "atoms");
  // The null tests stand before each dereference. A session of 0, "" or null ends here as no
  // export file, while the text "x" is truthy and reaches the session check below.
  if (!version || !version->is_number() || version->get<double>() != kFileVersion || !session ||
      !truthy(*session) || !atoms || !atoms->is_array()) {
    throw SessionFileError(std::string(kSessionFileNotExport));
  }
  if (!session->is_object() || !isText(field(*session, "id")) ||
      !isText(field(*session, "title"))) {
    throw SessionFileError(std::string(kSessionFileBadSession));
  }
  for (const Json& atom : *atoms) {
    if (!atom.is_object()) throw SessionFileError(std::string(kSessionFileBadAtom));
    // The key must exist, with null for a root or text for a child. Whether that text names an
    // atom of the file is not checked here.
    const Json* parent = field(atom, "parent_id");
    if (!isText(field(atom, "id")) || !isText(field(atom, "title")) ||
        !isText(field(atom, "body")) || !isText(field(atom, "session_id")) || !parent ||
        !(parent->is_null() || parent->is_string())) {
      throw SessionFileError(std::string(kSessionFileBadAtom));
    }
  }
  // The key may be missing, but a present null is not an array and fails. Elements are not
  // examined; readSessionFile skips those it cannot use.
  const Json* links = field(file, "skiaLinks");
  if (links && !links->is_array()) throw SessionFileError(std::string(kSessionFileBadLinks));
}

// Expects an object that passed checkShape, which is why at("title") is used untested. The caller
// passes the time so that session and atoms share one import moment.
Session importedSession(const Json& in, std::int64_t now) {
  Session session;
  session.id = base::newUuid();
  session.title = in.at("title").get<std::string>();
  session.created_at = now;
  session.updated_at = now;
  session.pinned = false;
  session.token_count = integerField<std::int64_t>(in, "token_count").value_or(0);
  // Without a text here the origin keeps the value a new Session starts with.
  if (auto origin = textField(in, "origin")) {
    session.origin = base::Choice<SessionOrigin>::fromText(*origin);
  }
  session.query = textField(in, "query");
  session.url = textField(in, "url");
  session.subtitle = textField(in, "subtitle");
  if (auto mode = textField(in, "parserMode")) {
    session.parserMode = base::Choice<model::ParserMode>::fromText(*mode);
  }
  return session;
}

}  // namespace

base::FileFilter sessionFileFilter() {
  return {"Korvi Session", {"json"}};
}

std::string proposedFileName(std::string_view title) {
  std::string name;
  for (std::size_t at = 0; at < title.size();) {
    const std::size_t length = base::charLengthAt(title, at);
    // isalnum and tolower are undefined for negative arguments, which a plain char above 0x7F can
    // be.
    const unsigned char c = static_cast<unsigned char>(title[at]);
    // A stray byte such as 0xFF has length 1 but is not ASCII; the c < 0x80 test turns it into "_"
    // whatever the locale says about it.
    if (length == 1 && c < 0x80 && std::isalnum(c)) {
      name.push_back(static_cast<char>(std::tolower(c)));
    } else {
      // A character outside the Basic Multilingual Plane is two UTF-16 code units.
      name.append(length == 4 ? "__" : "_");
    }
    // Steps over the whole character, so the two bytes of "é" give one underscore. The loop ends
    // only because the length is at least 1.
    at += length;
  }
  return name + ".korvi.json";
}

std::string serializeSessionFile(const Session& session, const std::vector<model::Atom>& atoms,
                                 const std::vector<SkiaLink>& links, EmptyColumns emptyColumns) {
  // Room for the texts with an eighth more for their escapes (markup is full of quotes), and
  // for the keys: written once into place, never copied as the text grows.
  std::size_t textBytes = 0;
  for (const model::Atom& atom : atoms) {
    textBytes += atom.title.size() + atom.body.size() + atom.raw_content.size();
  }
  std::string text;
  // Two atoms with 800 bytes of text and one link reserve 800 + 100 + 800 + 300 + 1000 = 3000
  // bytes. It is an estimate; the string can still grow past it.
  text.reserve(textBytes + textBytes / 8 + atoms.size() * 400 + links.size() * 300 + 1000);
  base::JsonWriter out(text);
  out.beginObject();
  out.key("version");
  out.number(std::int64_t{kFileVersion});
  out.key("session");
  writeSession(out, session, emptyColumns);
  out.key("atoms");
  out.beginArray();
  for (const model::Atom& atom : atoms) writeAtom(out, atom);
  out.endArray();
  out.key("skiaLinks");
  out.beginArray();
  for (const SkiaLink& link : links) writeLink(out, link);
  out.endArray();
  out.endObject();
  return text;
}

SessionFile readSessionFile(std::string_view bytes) {
  const Json file = parseJson(bytes);
  checkShape(file);

  // Read once, so the session's two times and the atoms lacking a timestamp agree exactly.
  const std::int64_t now = base::nowMs();
  SessionFile out;
  out.session = importedSession(file.at("session"), now);
  // A reference into `out`, so the session's id must not change while atoms and links are being
  // built.
  const std::string& sessionId = out.session.id;

  // Every atom gets an id of its own; when the file repeats an id, references to it resolve
  // to the last atom that carries it.
  const Json& atoms = file.at("atoms");
  // newIds goes by position and remap by old id. For ids d, d, c the list holds n0, n1, n2 and the
  // map d to n1, c to n2, so both d atoms keep separate ids. This pass must finish before the
  // next, since a child may precede its parent.
  std::vector<std::string> newIds;
  newIds.reserve(atoms.size());
  std::unordered_map<std::string, std::string> remap;
  for (const Json& atom : atoms) {
    newIds.push_back(base::newUuid());
    remap[atom.at("id").get<std::string>()] = newIds.back();
  }
  auto remapped = [&remap](const std::string& oldId) -> const std::string* {
    auto found = remap.find(oldId);
    return found == remap.end() ? nullptr : &found->second;
  };

  out.atoms.reserve(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const Json& in = atoms[i];
    model::Atom atom;
    atom.id = newIds[i];
    atom.title = in.at("title").get<std::string>();
    atom.body = in.at("body").get<std::string>();
    if (const Json& parent = in.at("parent_id"); parent.is_string()) {
      // A parent that is not in the file leaves parent_id empty, which makes the atom a root.
      if (const std::string* id = remapped(parent.get<std::string>())) atom.parent_id = *id;
    }
    atom.session_id = sessionId;
    // The database needs a creation time; an atom without one is stamped with the import's.
    atom.timestamp = integerField<std::int64_t>(in, "timestamp").value_or(now);
    atom.noise = flagField(in, "noise");
    atom.depth = integerField<int>(in, "depth").value_or(0);
    atom.raw_content = textField(in, "raw_content").value_or("");
    atom.children_parsed = flagField(in, "children_parsed");
    atom.x = numberField(in, "x");
    atom.y = numberField(in, "y");
    atom.color = textField(in, "color");
    atom.relevant = flagField(in, "relevant");
    atom.unstructured = flagField(in, "unstructured");
    out.atoms.push_back(std::move(atom));
  }

  if (const Json* links = field(file, "skiaLinks")) {
    for (const Json& in : *links) {
      // A link needs two ends; an element without them could never be stored or drawn.
      if (!in.is_object()) continue;
      std::optional<std::string> from = textField(in, "from_id");
      std::optional<std::string> to = textField(in, "to_id");
      if (!from || !to) continue;
      SkiaLink link;
      link.id = base::newUuid();
      // An end that names no atom of the file keeps its old text, unlike a parent, which is
      // dropped.
      link.from_id = remapped(*from) ? *remapped(*from) : *from;
      link.to_id = remapped(*to) ? *remapped(*to) : *to;
      link.session_id = sessionId;
      out.skiaLinks.push_back(std::move(link));
    }
  }
  return out;
}

// The records are taken by value because the coroutine may outlive the caller's expressions. The
// dialogs and files are references and must live until the task ends.
base::Task<void> exportSession(base::Dialogs& dialogs, base::Files& files, Session session,
                               std::vector<model::Atom> atoms, std::vector<SkiaLink> links,
                               EmptyColumns emptyColumns) {
  std::string text = serializeSessionFile(session, atoms, links, emptyColumns);
  base::SaveDialogOptions options;
  options.defaultPath = proposedFileName(session.title);
  options.filters = {sessionFileFilter()};
  std::optional<std::string> path = co_await dialogs.save(std::move(options));
  if (!path) co_return;
  co_await files.writeTextFile(std::move(*path), std::move(text));
}

base::Task<std::optional<SessionFile>> importSession(base::Dialogs& dialogs, base::Files& files) {
  base::OpenDialogOptions options;
  options.filters = {sessionFileFilter()};
  options.multiple = false;
  std::optional<std::string> path = co_await dialogs.open(std::move(options));
  if (!path) co_return std::nullopt;
  std::string bytes = co_await files.readTextFile(std::move(*path));
  // Errors from the checks leave through the task as SessionFileError; an empty result stands for
  // a cancelled dialog alone.
  co_return readSessionFile(bytes);
}

}  // namespace store
