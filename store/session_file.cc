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
#include "base/random.h"
#include "base/utf8.h"

namespace store {
namespace {

using base::Json;
using base::OrderedJson;

constexpr int kFileVersion = 1;

// Whole numbers are written without a fraction, as the interface's own JSON writer does
// ("x": 120, not 120.0); readers see the same number either way.
OrderedJson numberJson(double value) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kExact) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

OrderedJson sessionJson(const Session& session, EmptyColumns emptyColumns) {
  OrderedJson out = OrderedJson::object();
  out["id"] = session.id;
  out["title"] = session.title;
  out["created_at"] = session.created_at;
  out["updated_at"] = session.updated_at;
  out["pinned"] = session.pinned;
  out["token_count"] = session.token_count;
  out["origin"] = session.origin.text();
  for (const auto& [key, value] :
       {std::pair{"query", &session.query}, std::pair{"url", &session.url},
        std::pair{"subtitle", &session.subtitle}}) {
    if (*value) {
      out[key] = **value;
    } else if (emptyColumns == EmptyColumns::kNull) {
      out[key] = nullptr;
    }
  }
  if (session.parserMode) out["parserMode"] = session.parserMode->text();
  return out;
}

OrderedJson atomJson(const model::Atom& atom) {
  OrderedJson out = OrderedJson::object();
  out["id"] = atom.id;
  out["title"] = atom.title;
  out["body"] = atom.body;
  out["parent_id"] = atom.parent_id ? OrderedJson(*atom.parent_id) : OrderedJson(nullptr);
  out["session_id"] = atom.session_id;
  out["timestamp"] = atom.timestamp;
  out["noise"] = atom.noise;
  out["depth"] = atom.depth;
  out["raw_content"] = atom.raw_content;
  out["children_parsed"] = atom.children_parsed;
  if (atom.x) out["x"] = numberJson(*atom.x);
  if (atom.y) out["y"] = numberJson(*atom.y);
  if (atom.color) out["color"] = *atom.color;
  return out;
}

OrderedJson linkJson(const SkiaLink& link) {
  OrderedJson out = OrderedJson::object();
  out["id"] = link.id;
  out["from_id"] = link.from_id;
  out["to_id"] = link.to_id;
  out["session_id"] = link.session_id;
  if (link.note) out["note"] = *link.note;
  return out;
}

// --- Reading -----------------------------------------------------------------------------
// Only the fields named by the checks are checked. The other fields of a record are taken
// over when their value fits the record, and otherwise read as a missing value would be.

// The truth value the interface's script gives a JSON value.
bool truthy(const Json& value) {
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
      return number != 0 && !std::isnan(number);
    }
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return true;
  }
}

const Json* field(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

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

template <typename Int>
std::optional<Int> integerField(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    const auto number = value->get<std::int64_t>();
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
      return std::nullopt;
    }
    return static_cast<Int>(number);
  }
  const double number = value->get<double>();
  // The bounds are powers of two, exact as doubles; the upper one is excluded.
  if (!std::isfinite(number) || number < static_cast<double>(std::numeric_limits<Int>::min()) ||
      number >= -static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::nullopt;
  }
  return static_cast<Int>(number);
}

bool flagField(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  return value && truthy(*value);
}

Json parseJson(std::string_view bytes) {
  std::optional<Json> parsed = base::parseJsonText(bytes);
  if (!parsed) throw SessionFileError(std::string(kSessionFileNotJson));
  return std::move(*parsed);
}

void checkShape(const Json& file) {
  if (!file.is_object()) throw SessionFileError(std::string(kSessionFileNotExport));
  const Json* version = field(file, "version");
  const Json* session = field(file, "session");
  const Json* atoms = field(file, "atoms");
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
    const Json* parent = field(atom, "parent_id");
    if (!isText(field(atom, "id")) || !isText(field(atom, "title")) ||
        !isText(field(atom, "body")) || !isText(field(atom, "session_id")) || !parent ||
        !(parent->is_null() || parent->is_string())) {
      throw SessionFileError(std::string(kSessionFileBadAtom));
    }
  }
  const Json* links = field(file, "skiaLinks");
  if (links && !links->is_array()) throw SessionFileError(std::string(kSessionFileBadLinks));
}

Session importedSession(const Json& in, std::int64_t now) {
  Session session;
  session.id = base::newUuid();
  session.title = in.at("title").get<std::string>();
  session.created_at = now;
  session.updated_at = now;
  session.pinned = false;
  session.token_count = integerField<std::int64_t>(in, "token_count").value_or(0);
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
    const unsigned char c = static_cast<unsigned char>(title[at]);
    if (length == 1 && c < 0x80 && std::isalnum(c)) {
      name.push_back(static_cast<char>(std::tolower(c)));
    } else {
      // A character outside the Basic Multilingual Plane is two UTF-16 code units.
      name.append(length == 4 ? "__" : "_");
    }
    at += length;
  }
  return name + ".korvi.json";
}

std::string serializeSessionFile(const Session& session, const std::vector<model::Atom>& atoms,
                                 const std::vector<SkiaLink>& links, EmptyColumns emptyColumns) {
  OrderedJson file = OrderedJson::object();
  file["version"] = kFileVersion;
  file["session"] = sessionJson(session, emptyColumns);
  OrderedJson& atomList = file["atoms"] = OrderedJson::array();
  for (const model::Atom& atom : atoms) atomList.push_back(atomJson(atom));
  OrderedJson& linkList = file["skiaLinks"] = OrderedJson::array();
  for (const SkiaLink& link : links) linkList.push_back(linkJson(link));
  // Text that is not valid UTF-8 is written with replacement characters instead of failing.
  return file.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

SessionFile readSessionFile(std::string_view bytes) {
  const Json file = parseJson(bytes);
  checkShape(file);

  const std::int64_t now = base::nowMs();
  SessionFile out;
  out.session = importedSession(file.at("session"), now);
  const std::string& sessionId = out.session.id;

  // Every atom gets an id of its own; when the file repeats an id, references to it resolve
  // to the last atom that carries it.
  const Json& atoms = file.at("atoms");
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
      link.from_id = remapped(*from) ? *remapped(*from) : *from;
      link.to_id = remapped(*to) ? *remapped(*to) : *to;
      link.session_id = sessionId;
      out.skiaLinks.push_back(std::move(link));
    }
  }
  return out;
}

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
  co_return readSessionFile(bytes);
}

}  // namespace store
