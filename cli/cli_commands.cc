#include "cli/cli_commands.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/app_info.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/random.h"
#include "base/runtime.h"
#include "cli/cli_io.h"
#include "model/settings_store.h"
#include "model/syntactic_parser.h"
#include "platform/extract_token.h"
#include "platform/services.h"
#include "store/database.h"
#include "store/placement.h"
#include "store/session_file.h"
#include "store/session_formats.h"
#include "store/session_import.h"
#include "ui/core.h"
#include "ui/page_import.h"

namespace cli {
namespace {

// Runs one subcommand body (its arguments already checked by the parser): prints a failure
// under the subcommand's name and turns it into the process status.
template <typename Body>
int runGuarded(std::string_view name, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    // Through the log, whose mask hides any key a provider's failure text quotes.
    base::logLine("korvi " + std::string(name) + ": " + e.what());
    return kFailed;
  }
}

// The program's services and core, made as the window makes them.
struct Program {
  platform::Services services;
  ui::Core core{services.core()};
};

// Whether the database file exists, asked before anything is made: the commands that only
// read find nothing without it, and create neither the file nor its directory. With it they
// read the file as it stands (Database::openForReading), so they change nothing either.
bool databaseExists() {
  std::error_code error;
  return std::filesystem::exists(base::configDir() / store::kDatabaseFileName, error);
}

// --format (a name the parser has checked), else the file's extension, else the session file.
store::SessionFormat formatOf(const std::optional<std::string>& format,
                              const std::optional<std::string>& path) {
  if (format) return store::formatNamed(*format).value();
  if (path && *path != "-") return store::formatForPath(*path);
  return store::SessionFormat::kKorvi;
}

// The text of `data` in `format`: a canvas laid out as the window would show it (positions of
// record where stored, the placement of new atoms for the others, estimated card heights),
// and every JSON text ending in a line feed.
std::string exportedText(store::SessionFormat format, store::SessionExport data) {
  if (format == store::SessionFormat::kCanvas) data.positions = store::loadedPositions(data.atoms);
  std::string text = store::exportText(format, data);
  if (format != store::SessionFormat::kMarkdown && !text.empty() && text.back() != '\n') {
    text += '\n';
  }
  return text;
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// An HTML page, by its file's extension or by its text: what the window's extension import
// reads syntactically. Anything else is taken for a model's answer.
bool looksLikeHtml(const std::string& input, std::string_view text) {
  if (input != "-") {
    const std::string extension = lowerCase(std::filesystem::path(input).extension().string());
    if (extension == ".html" || extension == ".htm" || extension == ".xhtml") return true;
  }
  const auto start = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (start != std::string_view::npos) {
    const std::string opening = lowerCase(text.substr(start, 14));
    if (opening.starts_with("<!doctype html") || opening.starts_with("<html")) return true;
  }
  return model::detectFormat(text) == model::FormatKind::kHtml;
}

const KeyName* keyNamed(std::string_view name) {
  for (const KeyName& key : kKeyNames) {
    if (key.name == name || key.entry == name) return &key;
  }
  return nullptr;
}

// The line for a model step that fell back, worded for the command line: the window's "Add
// it in Settings" becomes the command that stores the key. Logged, so the mask hides a key
// that a provider's failure text quotes.
std::string fallbackLine(const model::ModelFallback& fallback) {
  std::string line = "korvi convert: the " + std::string(fallback.job) + " fell back";
  if (const KeyName* key = keyNamed(fallback.missingKey)) {
    line += ": no " + std::string(key->maker) +
            " API key is stored; store one with 'korvi key set " + std::string(key->name) + "'";
  } else {
    line += ": " + fallback.failure;
  }
  line += fallback.job == "noise filter"
              ? " (or keep the noise with --include-noise)"
              : " (or convert without a model: --mode ai or --mode syntactic)";
  return line;
}

// ---- convert --------------------------------------------------------------------------

struct ConvertRequest {
  std::string text;
  std::optional<model::ParserMode> mode;  // none: the parser mode of the settings
  bool deep = false;
  bool includeNoise = false;
  bool strict = false;
  std::optional<std::string> title;  // none: standard input without --title
  store::SessionFormat format = store::SessionFormat::kKorvi;
  std::optional<std::string> output;
};

base::Task<int> convertText(ConvertRequest request, ui::Core& core) {
  model::SettingsStore& store = core.settings();
  // The overrides hold for this run only: the stored record is never rewritten with them.
  model::Settings settings = store.settings();
  if (request.mode) settings.parserMode = *request.mode;
  if (request.deep) settings.syntacticDeep = true;
  // As in the window, except that --include-noise keeps noise even in a syntactic import:
  // otherwise noise is kept when the settings say so by default.
  const bool includeNoise =
      request.includeNoise || ui::pageImportKeepsNoise(settings.parserMode, settings.noiseDefault);
  // The secret service is asked only when a model may be called, before the overrides are
  // in the live record (a key moved out of the record saves the record).
  if (settings.parserMode == model::ParserMode::kSemantic ||
      (!includeNoise && settings.accurateNoise)) {
    co_await store.loadKeys();
  }
  store.edit([&](model::Settings& live) { live = settings; });

  std::vector<model::ModelFallback> fallbacks;
  core.parseModel().setFallbackReport(
      [&fallbacks](const model::ModelFallback& fallback) { fallbacks.push_back(fallback); });

  const std::int64_t now = base::nowMs();
  store::SessionExport data;
  data.session.id = base::newUuid();
  data.session.title = ui::pageSessionTitle(request.title);
  data.session.created_at = now;
  data.session.updated_at = now;
  data.session.parserMode = settings.parserMode;
  ui::PageAtoms page =
      co_await ui::decomposePage(core.pipeline(), std::move(request.text), data.session.id,
                                 std::move(request.title), includeNoise);
  if (page.rootTitle) data.session.subtitle = *page.rootTitle;

  for (const auto& fallback : fallbacks) base::logLine(fallbackLine(fallback));
  if (request.strict && !fallbacks.empty()) {
    base::logLine("korvi convert: nothing written (--strict)");
    co_return kFellBack;
  }
  data.atoms = std::move(page.atoms);
  data.emptyColumns = store::EmptyColumns::kOmit;
  data.previewDescription = settings.previewDescription;
  data.includeNoise = includeNoise;
  writeOutput(request.output, exportedText(request.format, std::move(data)));
  co_return kSucceeded;
}

// ---- stored sessions ------------------------------------------------------------------

// The session `wanted` names: its whole id, else the start of exactly one stored id.
store::Session findSession(std::vector<store::Session> sessions, const std::string& wanted) {
  std::vector<store::Session*> matches;
  for (store::Session& session : sessions) {
    if (session.id == wanted) return std::move(session);
    if (!wanted.empty() && session.id.starts_with(wanted)) matches.push_back(&session);
  }
  if (matches.empty()) throw std::runtime_error("no stored session has the id " + wanted);
  if (matches.size() == 1) return std::move(*matches.front());
  constexpr std::size_t kNamed = 5;
  std::string named;
  for (std::size_t i = 0; i < std::min(matches.size(), kNamed); ++i) {
    named += (i ? ", " : "") + matches[i]->id + " (" + oneLine(matches[i]->title) + ")";
  }
  if (matches.size() > kNamed) named += ", ...";
  throw std::runtime_error("the id prefix " + wanted + " matches " +
                           std::to_string(matches.size()) + " sessions: " + named +
                           "; give more of the id");
}

base::OrderedJson optionalText(const std::optional<std::string>& text) {
  return text ? base::OrderedJson(*text) : base::OrderedJson(nullptr);
}

base::Task<int> listSessions(store::Database& db, bool json) {
  co_await db.openForReading();
  std::vector<store::Session> sessions = co_await db.loadSessions();
  if (json) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const store::Session& session : sessions) {
      list.push_back({{"id", session.id},
                      {"title", session.title},
                      {"subtitle", optionalText(session.subtitle)},
                      {"created_at", isoTime(session.created_at)},
                      {"updated_at", isoTime(session.updated_at)},
                      {"pinned", session.pinned},
                      {"token_count", session.token_count},
                      {"origin", session.origin.text()},
                      {"query", optionalText(session.query)},
                      {"url", optionalText(session.url)}});
    }
    writeAll(stdout, jsonText(list));
    co_return kSucceeded;
  }
  std::string text;
  for (const store::Session& session : sessions) {
    text += session.id + '\t' + localTime(session.updated_at) + '\t' +
            (session.pinned ? "\u2605" : "") + '\t' + oneLine(session.title) + '\n';
  }
  writeAll(stdout, text);
  co_return kSucceeded;
}

base::Task<int> exportStored(ui::Core& core, ExportOptions options, store::SessionFormat format) {
  store::Database& db = core.database();
  co_await db.openForReading();
  store::SessionExport data;
  data.session = findSession(co_await db.loadSessions(), options.session);
  data.atoms = co_await db.loadAtoms(data.session.id);
  data.links = co_await db.loadSkiaLinks(data.session.id);
  data.previewDescription = core.settings().settings().previewDescription;
  data.includeNoise = core.settings().settings().noiseDefault;
  writeOutput(options.output, exportedText(format, std::move(data)));
  co_return kSucceeded;
}

// The file is read and checked before the database is opened; storing it is the core's
// import.
base::Task<int> importFile(ui::Core& core, store::ImportedSession imported) {
  const std::string sessionId = imported.file.session.id;
  co_await core.openDatabase();
  co_await store::storeImportedSession(core.database(), std::move(imported.file));
  for (const std::string& note : imported.notes) base::logLine("korvi import: " + note);
  writeAll(stdout, sessionId + "\n");
  co_return kSucceeded;
}

// ---- search ---------------------------------------------------------------------------

std::string plainText(const std::vector<store::TextRun>& runs) {
  std::string text;
  for (const auto& run : runs) text += run.text;
  return oneLine(text);
}

// Matches in bold for a terminal; plain text otherwise, so a pipe gets no escape codes.
std::string styledText(const std::vector<store::TextRun>& runs, bool bold) {
  if (!bold) return plainText(runs);
  std::string text;
  for (const auto& run : runs) {
    text += run.match ? "\x1b[1m" + oneLine(run.text) + "\x1b[22m" : oneLine(run.text);
  }
  return text;
}

base::OrderedJson runsJson(const std::vector<store::TextRun>& runs) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& run : runs) list.push_back({{"text", run.text}, {"match", run.match}});
  return list;
}

void printSearchResults(const std::vector<store::SearchGroup>& groups, bool json) {
  if (json) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& group : groups) {
      base::OrderedJson hits = base::OrderedJson::array();
      for (const auto& hit : group.hits) {
        hits.push_back({{"atom_id", hit.atom_id},
                        {"title", plainText(hit.title)},
                        {"title_runs", runsJson(hit.title)},
                        {"snippet", plainText(hit.snippet)},
                        {"snippet_runs", runsJson(hit.snippet)}});
      }
      list.push_back({{"session_id", group.session_id},
                      {"session_title", group.session_title},
                      {"session_updated_at", isoTime(group.session_updated_at)},
                      {"hits", std::move(hits)}});
    }
    writeAll(stdout, jsonText(list));
    return;
  }
  const bool bold = isStyledTerminal(stdout);
  std::string text;
  for (const auto& group : groups) {
    for (const auto& hit : group.hits) {
      text += group.session_id + '\t' + hit.atom_id + '\t' + styledText(hit.title, bold) + '\t' +
              styledText(hit.snippet, bold) + '\n';
    }
  }
  if (groups.empty() && ::isatty(STDOUT_FILENO) == 1) {
    base::logLine("korvi search: no atom matches");
  }
  writeAll(stdout, text);
}

base::Task<int> searchStored(store::Database& db, SearchOptions options) {
  co_await db.openForReading();
  std::string query;
  for (const auto& word : options.words) query += (query.empty() ? "" : " ") + word;
  printSearchResults(co_await db.searchAtoms(std::move(query), options.limit), options.json);
  co_return kSucceeded;
}

// ---- keys -----------------------------------------------------------------------------

// Echo off on a terminal for as long as it lives.
class HiddenInput {
 public:
  HiddenInput() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~HiddenInput() {
    if (hidden_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  termios saved_{};
  bool hidden_ = false;
};

// The key on standard input: typed at a prompt without echo, or piped. Blanks at its ends
// (the line feed of `echo`) are dropped; a key holds no blank or control character.
std::string readKey(const KeyName& key) {
  std::string text;
  if (::isatty(STDIN_FILENO) == 1) {
    writeAll(stderr, "Paste the " + std::string(key.maker) + " API key and press Enter: ");
    {
      HiddenInput hidden;
      std::getline(std::cin, text);
    }
    writeAll(stderr, "\n");
  } else {
    text = readInput("-");
  }
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) throw std::runtime_error("no key on standard input");
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    throw std::runtime_error("the key on standard input holds blanks or more than one line");
  }
  return text;
}

// The settings store drops a copy an older version kept in the settings record as well.
base::Task<int> storeKey(ui::Core& core, std::string entry, std::string value) {
  co_await core.settings().replaceKey(std::move(entry), std::move(value));
  co_return kSucceeded;
}

}  // namespace

int runConvert(ConvertOptions options) {
  return runGuarded("convert", [&] {
    ConvertRequest request;
    request.format = formatOf(options.format, options.output);
    request.text = readInput(options.input);
    if (options.mode) {
      request.mode = base::enumNamed<model::ParserMode>(*options.mode);  // "settings": none
    } else {
      request.mode = looksLikeHtml(options.input, request.text) ? model::ParserMode::kSyntactic
                                                                : model::ParserMode::kAi;
    }
    request.deep = options.deep;
    request.includeNoise = options.includeNoise;
    request.strict = options.strict;
    request.output = std::move(options.output);
    if (options.title) {
      request.title = std::move(options.title);
    } else if (std::optional<std::string> page = ui::documentTitle(request.text)) {
      request.title = std::move(*page);
    } else if (options.input != "-") {
      request.title = std::filesystem::path(options.input).filename().string();
    }
    Program program;
    return base::runUntilComplete(convertText(std::move(request), program.core));
  });
}

int runSessions(SessionsOptions options) {
  return runGuarded("sessions", [&] {
    if (!databaseExists()) {
      if (options.json) writeAll(stdout, jsonText(base::OrderedJson::array()));
      return kSucceeded;
    }
    Program program;
    return base::runUntilComplete(listSessions(program.core.database(), options.json));
  });
}

int runExport(ExportOptions options) {
  return runGuarded("export", [&] {
    const store::SessionFormat format = formatOf(options.format, options.output);
    if (!databaseExists())
      throw std::runtime_error("no stored session has the id " + options.session);
    Program program;
    return base::runUntilComplete(exportStored(program.core, std::move(options), format));
  });
}

int runImport(ImportOptions options) {
  return runGuarded("import", [&] {
    const store::SessionFormat format = formatOf(options.format, options.file);
    const std::string title = options.file == "-"
                                  ? "Imported canvas"
                                  : std::filesystem::path(options.file).stem().string();
    store::ImportedSession imported =
        store::readSessionText(format, readInput(options.file), title);
    Program program;
    return base::runUntilComplete(importFile(program.core, std::move(imported)));
  });
}

int runSearch(SearchOptions options) {
  return runGuarded("search", [&] {
    if (!databaseExists()) {
      printSearchResults({}, options.json);
      return kSucceeded;
    }
    Program program;
    return base::runUntilComplete(searchStored(program.core.database(), std::move(options)));
  });
}

int runKeySet(std::string name) {
  return runGuarded("key set", [&] {
    const KeyName& key = *keyNamed(name);  // a name the parser has checked
    std::string value = readKey(key);
    base::maskInLog(value);
    Program program;
    return base::runUntilComplete(storeKey(program.core, std::string(key.entry), std::move(value)));
  });
}

int runKeyDelete(std::string name) {
  return runGuarded("key delete", [&] {
    const KeyName& key = *keyNamed(name);
    Program program;
    return base::runUntilComplete(storeKey(program.core, std::string(key.entry), {}));
  });
}

int runToken() {
  return runGuarded("token", [] {
    auto token = platform::loadOrCreateExtractToken(base::ensureConfigDir());
    writeAll(stdout, token + "\n");
    return kSucceeded;
  });
}

}  // namespace cli
