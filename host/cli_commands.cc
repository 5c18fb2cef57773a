/*
 * Implements the subcommands that convert a text to a session file and that list, export and
 * import stored sessions. Every entry point has the same shape: inside runGuarded it answers a
 * help request, parses and checks its arguments, then runs a coroutine to completion. Errors
 * travel as exceptions, and runGuarded alone turns them into a message and a status. The listing,
 * export and import coroutines await OpenDatabase::open before their first query, while convert
 * works from the preferences and the secret store without opening the database.
 */
#include "host/cli_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/preference_file.h"
#include "base/random.h"
#include "base/regex.h"
#include "base/runtime.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "platform/sql_service.h"
#include "model/parse_model.h"
#include "model/pipeline.h"
#include "model/provider_hosts.h"
#include "model/settings_store.h"
#include "model/syntactic_parser.h"
#include "model/usage.h"
#include "store/database.h"
#include "store/session_file.h"

namespace host {
namespace {

// A usage error: the message is printed with a pointer to --help, status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kFailed = 1;
// The same status that an unknown option or command gets in host/cli.cc, so scripts see one value
// for both.
constexpr int kUsage = 2;

// The options of one subcommand: flags without a value, options with one (as "--name VALUE"
// or "--name=VALUE"), and its positional arguments. "--" ends the options; "-" alone is a
// positional argument (standard input).
struct ParsedArgs {
  // Names keep their dashes as typed, and giving a flag twice has no further effect.
  std::set<std::string> flags;
  // Keyed by the spelling used, so "-o" and "--output" are separate entries that the caller must
  // merge. When one spelling is repeated, the last value wins.
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
};

// Makes one pass from left to right against the names the subcommand accepts, given with their
// dashes. Options and positional arguments may be mixed: "-o out.json demo" gives options["-o"] =
// "out.json" and positional = {"demo"}. How many positional arguments are allowed is left to the
// caller; an unknown name or a missing value throws UsageError.
ParsedArgs parseArgs(std::span<char*> args, const std::set<std::string_view>& flags,
                     const std::set<std::string_view>& options) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Tested before anything else, so that after "--" even a word such as "--deep" is positional.
    // An empty argument also lands here, as it does not start with a dash.
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      parsed.positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    // Splits at the first '=' and for double-dash names only: "--title=a=b" becomes "--title" with
    // the value "a=b", while "-o=x" stays whole and is reported as unknown.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    // A flag given a value fails this test and is not among the options either, so "--deep=1" ends
    // as an unknown option instead of being silently accepted.
    if (flags.contains(name) && !inlineValue) {
      parsed.flags.emplace(name);
    } else if (options.contains(name)) {
      if (inlineValue) {
        parsed.options[std::string(name)] = std::string(*inlineValue);
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, which lets "-o -" name standard output.
        // Advancing i keeps that word from being parsed again as an argument.
        parsed.options[std::string(name)] = args[++i];
      } else {
        throw UsageError("option '" + std::string(name) + "' needs a value");
      }
    } else {
      throw UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  return parsed;
}

void writeAll(std::FILE* stream, std::string_view text) {
  // The flush belongs to the check: fwrite may only fill the buffer, and a full disk or closed
  // pipe would otherwise show up after the command had reported success.
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }
}

// Standard output (no path, or "-"), or the file replaced whole: the text goes to a temporary file
// beside it that is renamed over it only once complete, so a failure never leaves half a file.
void writeOutput(const std::optional<std::string>& path, std::string_view text) {
  if (!path || *path == "-") {
    writeAll(stdout, text);
    return;
  }
  const std::filesystem::path target(*path);
  std::filesystem::path temporary = target;
  // The fresh identifier keeps two runs writing to the same target from sharing a temporary file.
  // Staying in the target's directory keeps the rename within one file system.
  temporary += ".tmp-" + base::newUuid();
  {
    // The enclosing block closes the stream before the rename further down.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + *path + ": " + std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::runtime_error("cannot write " + *path + ": " + std::strerror(errno));
    }
  }
  std::error_code error;
  // The error_code form returns here on failure, so the temporary file can be removed before
  // throwing. The removal has its own error variable, which keeps the message about the rename.
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("cannot write " + *path + ": " + error.message());
  }
}

// The whole file, or standard input for "-".
std::string readInput(const std::string& path) {
  if (path == "-") return base::readAll(STDIN_FILENO, "cannot read standard input");
  return base::readFile(path, "cannot read " + path);
}

// One line of a listing: control characters (a title may hold line breaks) become blanks.
std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would
    // compare as negative, fall below 0x20 and be blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

// Formats a time in milliseconds since the epoch in the user's time zone, to the minute. The
// division drops the fraction, so 61999 counts as 61 seconds. A value that cannot be broken down
// or formatted is shown as the plain number instead of failing the listing.
std::string localTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  if (!localtime_r(&seconds, &parts)) return std::to_string(ms);
  char text[32];
  // strftime returns 0 when the result does not fit. With a four-digit year the text takes 16
  // characters of the 32.
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) ? text : std::to_string(ms);
}

// Runs one subcommand body: prints its usage errors and failures under the subcommand's name
// and turns them into the process status.
template <typename Body>
int runGuarded(std::string_view name, Body body) {
  // The UsageError handler has to stay first. UsageError is also a std::exception, so with the
  // order reversed a usage mistake would return 1 and lose its pointer to --help.
  try {
    return body();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "korvi %s: %s\nTry 'korvi %s --help'.\n", std::string(name).c_str(),
                 e.what(), std::string(name).c_str());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvi %s: %s\n", std::string(name).c_str(), e.what());
    return kFailed;
  }
}

// Runs before parseArgs, so help is printed even when other arguments are wrong: "export --bogus
// --help" shows the usage and succeeds. The scan ends at "--", after which "--help" is an ordinary
// positional argument.
bool wantsHelp(std::span<char*> args, std::string_view usage) {
  for (std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      writeAll(stdout, usage);
      return true;
    }
  }
  return false;
}

// The database as the program opens it: the schema set up and the demo session seeded, as
// start-up does before anything else reads it.
struct OpenDatabase {
  // Must stay declared before db, which is initialised from it. Members are built in declaration
  // order and destroyed in reverse, so sql also outlives db.
  platform::SqlService sql;
  store::Database db{sql};

  // Await this before the first query. It is the reason a listing from a fresh configuration
  // directory already shows the demo session.
  base::Task<void> open() { co_await db.seedDemoSession(); }
};

// Printed unchanged by wantsHelp. The tests expect a usage text to start with "Usage: korvi" and
// the subcommand's name.
constexpr std::string_view kSessionsUsage =
    "Usage: korvi sessions\n"
    "List the stored sessions, pinned first, then the most recently updated, one per line:\n"
    "id, last update, a star when pinned, title (separated by tabs).\n";

constexpr std::string_view kExportUsage =
    "Usage: korvi export SESSION_ID [-o FILE]\n"
    "Write one stored session, with its atoms and links, as a session file (.korvi.json)\n"
    "to FILE, or to standard output.\n";

constexpr std::string_view kImportUsage =
    "Usage: korvi import FILE\n"
    "Store the session in a session file (.korvi.json) as a new session with fresh\n"
    "identifiers, and print its id. Links between atoms that are not in the file are dropped.\n";

// Collects the whole listing before writing, so a failure while loading prints no partial list.
// The order is the one loadSessions returns; nothing is sorted here.
base::Task<int> listSessions() {
  OpenDatabase database;
  co_await database.open();
  std::vector<store::Session> sessions = co_await database.db.loadSessions();
  std::string text;
  for (const store::Session& session : sessions) {
    // An unpinned session leaves the third field empty but keeps its tabs, so the title is the
    // fourth field on every line. oneLine also blanks tabs inside the title, which would otherwise
    // add fields.
    text += session.id + '\t' + localTime(session.updated_at) + '\t' +
            (session.pinned ? "\u2605" : "") + '\t' + oneLine(session.title) + '\n';
  }
  writeAll(stdout, text);
  co_return 0;
}

// The arguments are taken by value so that the coroutine frame owns them across its suspensions.
// Output comes last, so an unknown id or a failed load creates no file.
base::Task<int> exportStored(std::string sessionId, std::optional<std::string> output) {
  OpenDatabase database;
  co_await database.open();
  std::optional<store::Session> found;
  std::vector<store::Session> sessions = co_await database.db.loadSessions();
  for (store::Session& session : sessions) {
    // Moving from the entry is fine because the list is local and the chosen session is read
    // through found from here on.
    if (session.id == sessionId) found = std::move(session);
  }
  if (!found) throw std::runtime_error("no stored session has the id " + sessionId);
  std::vector<model::Atom> atoms = co_await database.db.loadAtoms(sessionId);
  std::vector<store::SkiaLink> links = co_await database.db.loadSkiaLinks(sessionId);
  writeOutput(output, store::serializeSessionFile(*found, atoms, links));
  co_return 0;
}

// The history panel's import: the session row before its atoms, then the links, of which
// those with an end outside the imported atoms are left out as loading would prune them.
// A failed write removes what the import had stored, so it never leaves half a session.
base::Task<int> importFile(std::string path) {
  // Reading and parsing come before the database is opened, so a malformed file changes nothing
  // there. The identifiers in the result are already the fresh ones, which is why importing one
  // file twice gives two sessions.
  store::SessionFile file = store::readSessionFile(readInput(path));
  std::set<std::string> atomIds;
  for (const model::Atom& atom : file.atoms) atomIds.insert(atom.id);
  std::vector<store::SkiaLink> links;
  for (store::SkiaLink& link : file.skiaLinks) {
    // A link is kept when both of its ends were imported: with atoms r and c, a link from r to c
    // stays and one from r to an absent atom goes. For a file without atoms the test is skipped
    // and its links are all kept.
    if (atomIds.empty() || (atomIds.contains(link.from_id) && atomIds.contains(link.to_id))) {
      links.push_back(std::move(link));
    }
  }

  OpenDatabase database;
  co_await database.open();
  store::Database& db = database.db;
  const std::string sessionId = file.session.id;
  // Carries the failure out of the handler, because co_await is not allowed inside a catch block
  // and the clean-up has to await.
  std::exception_ptr failure;
  try {
    co_await db.saveSession(file.session);
    co_await db.saveAtoms(file.atoms);
    for (const store::SkiaLink& link : links) co_await db.saveSkiaLink(link);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failing clean-up is logged and not thrown, so the user still sees the error that broke the
    // import.
    try {
      co_await db.deleteSkiaLinks(sessionId);
      co_await db.deleteSession(sessionId);
    } catch (const std::exception& e) {
      base::hostLog(std::string("import: could not remove the partly stored session ") + sessionId +
                    ": " + e.what());
    }
    std::rethrow_exception(failure);
  }
  // Printed last, so an id on standard output means that the session, its atoms and its links were
  // all saved.
  writeAll(stdout, sessionId + "\n");
  co_return 0;
}

constexpr std::string_view kConvertUsage =
    "Usage: korvi convert [--mode ai|syntactic|semantic|manual] [--deep] [--include-noise]\n"
    "                     [--title TITLE] [-o FILE] INPUT\n"
    "Turn a text, a Markdown answer or a web page (INPUT, or - for standard input) into a\n"
    "session file (.korvi.json) on standard output or in FILE, as the window would turn it\n"
    "into atoms. Your settings apply; the options override them for this run:\n"
    "  --mode MODE      the parser mode (default: the parser mode in your settings)\n"
    "  --deep           syntactic pages: also paragraphs, list items, quotes and code blocks\n"
    "  --include-noise  keep greetings and filler (otherwise kept only when your settings\n"
    "                   include noise by default; syntactic imports always filter it)\n"
    "  --title TITLE    the session's title and the fallback title of its root atom\n"
    "                   (default: the page's <title>, else the input file's name, or\n"
    "                   \"Extracted page\" for standard input)\n"
    "  -o FILE          write to FILE instead of standard output\n"
    "Semantic mode and accurate noise filtering ask your parser provider, with the keys\n"
    "from the secret service.\n";

// The text of a page's title element, as the browser extension would send it, when the input
// has a non-empty one.
std::optional<std::string> pageTitle(std::string_view text) {
  // The lazy group stops at the first closing tag, and [\s\S] lets a title run over several lines.
  // For "<TITLE lang='en'>A <b>B</b></title>" the group is "A <b>B</b>", whose inner tags
  // stripTags then removes.
  static const base::Regex kTitle(R"(<title[^>]*>([\s\S]*?)<\/title>)", {.caseless = true});
  // The match refers to positions in this view, so the group must be read from the same view and
  // not from text.
  const base::ValidUtf8 valid(text);
  std::optional<base::Regex::Match> match = kTitle.search(valid.view());
  if (!match) return std::nullopt;
  std::string title = model::stripTags(match->group(valid.view(), 1));
  // A title that is empty once its tags are gone counts as missing, which lets the caller fall
  // back to the file name.
  if (title.empty()) return std::nullopt;
  return title;
}

// The usage text and the error message for an unknown mode spell out the same list by hand, so a
// change here has to be made there too.
constexpr std::string_view kModes[] = {"ai", "syntactic", "semantic", "manual"};
// Counted in UTF-16 code units: 50 ASCII letters, or 25 characters that each need a surrogate
// pair.
constexpr std::size_t kSessionTitleUnits = 50;

// What the command line asked for, already checked. An unset mode leaves the choice to the
// settings, and an unset output means standard output.
struct ConvertRequest {
  std::string text;
  std::optional<std::string> mode;
  bool deep = false;
  bool includeNoise = false;
  std::string title;
  std::optional<std::string> output;
};

// Owns the request but borrows the preferences and the secrets, which the caller must keep alive
// until the coroutine has finished.
base::Task<int> convertText(ConvertRequest request, base::Preferences& preferences,
                            base::Secrets& secrets) {
  model::SettingsStore store(preferences, secrets);
  // The overrides hold for this run only: the stored record is never rewritten with them.
  model::Settings settings = store.settings();
  // Applied before includeNoise is worked out, because that depends on the final mode. With noise
  // kept by default in the settings, "--mode syntactic" alone makes includeNoise false, while
  // "--mode semantic" leaves it true.
  if (request.mode) settings.parserMode = *request.mode;
  // The option can switch deep parsing on but not off; without it the stored setting stands.
  if (request.deep) settings.syntacticDeep = true;
  // As in the window: noise is kept when the settings say so by default, except that a
  // syntactic import always filters it.
  const bool includeNoise =
      request.includeNoise || (settings.parserMode != "syntactic" && settings.noiseDefault);
  // The secret service is asked only when a model may be called.
  if (settings.parserMode == "semantic" || (!includeNoise && settings.accurateNoise)) {
    // Has to finish before store.keys() is passed to the parse model below.
    co_await store.loadKeys();
  }

  const model::ProviderHosts hosts = model::ProviderHosts::fromEnvironment();
  platform::CurlHttp http;
  model::UsageStore usage(preferences);
  // The client, settings, hosts and usage store are locals declared earlier, so they are destroyed
  // after the model and the pipeline that work with them.
  model::ParseModel parseModel(model::ProviderContext{http, settings, store.keys(), hosts}, usage);
  model::Pipeline pipeline(settings, parseModel);

  // Read once, so that the creation and update times of the new session are equal.
  const std::int64_t now = base::nowMs();
  store::Session session;
  session.id = base::newUuid();
  // The shortened copy has to be made before the title is moved into pageToAtoms, which receives
  // it at full length.
  session.title = std::string(base::truncateUtf16(request.title, kSessionTitleUnits));
  session.created_at = now;
  session.updated_at = now;
  session.parserMode = settings.parserMode;
  std::vector<model::Atom> atoms = co_await pipeline.pageToAtoms(
      std::move(request.text), session.id, std::move(request.title), includeNoise);
  // The check is needed because front() on an empty vector is undefined; without atoms the
  // subtitle keeps its initial value.
  if (!atoms.empty()) session.subtitle = atoms.front().title;
  // A conversion produces no links, hence the empty list. Only the text and the title were moved
  // out of the request, so its output path is still intact.
  writeOutput(request.output,
              store::serializeSessionFile(session, atoms, {}, store::EmptyColumns::kOmit));
  co_return 0;
}
}  // namespace

int runConvertCommand(std::span<char*> args) {
  return runGuarded("convert", [&] {
    if (wantsHelp(args, kConvertUsage)) return 0;
    ParsedArgs parsed =
        parseArgs(args, {"--deep", "--include-noise"}, {"--mode", "--title", "-o", "--output"});
    // The argument checks come before the input is read, so a mistyped mode is reported without
    // waiting for standard input.
    if (parsed.positional.size() != 1) throw UsageError("expects one INPUT");
    ConvertRequest request;
    if (auto mode = parsed.options.find("--mode"); mode != parsed.options.end()) {
      if (std::find(std::begin(kModes), std::end(kModes), mode->second) == std::end(kModes)) {
        throw UsageError("unknown mode '" + mode->second +
                         "' (expected ai, syntactic, semantic or manual)");
      }
      request.mode = mode->second;
    }
    request.deep = parsed.flags.contains("--deep");
    request.includeNoise = parsed.flags.contains("--include-noise");
    // "--output" is looked up last and so wins when both spellings are given, whatever their
    // order: "--output a -o b" writes to a.
    for (const char* name : {"-o", "--output"}) {
      if (parsed.options.contains(name)) request.output = parsed.options[name];
    }
    const std::string& input = parsed.positional[0];
    request.text = readInput(input);
    // The first source that applies wins: the option, the page's own title, then a name based on
    // the input. For "notes/trip.md" without a title element that is "trip.md". An explicit empty
    // --title is taken as given and does not fall through.
    if (auto title = parsed.options.find("--title"); title != parsed.options.end()) {
      request.title = title->second;
    } else if (std::optional<std::string> page = pageTitle(request.text)) {
      request.title = std::move(*page);
    } else if (input == "-") {
      request.title = "Extracted page";
    } else {
      request.title = std::filesystem::path(input).filename().string();
    }
    // These live in this frame because convertText holds references to them; runUntilComplete
    // returns only when the coroutine is done.
    base::PreferenceFile preferences(base::PreferenceFile::defaultPath());
    platform::SecretStore secrets;
    return base::runUntilComplete(convertText(std::move(request), preferences, secrets));
  });
}

int runSessionsCommand(std::span<char*> args) {
  return runGuarded("sessions", [&] {
    if (wantsHelp(args, kSessionsUsage)) return 0;
    // With no names accepted, any word starting with a dash is a usage error, apart from "-" and
    // "--".
    ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.positional.empty())
      throw UsageError("unexpected argument '" + parsed.positional[0] + "'");
    return base::runUntilComplete(listSessions());
  });
}

int runExportCommand(std::span<char*> args) {
  return runGuarded("export", [&] {
    if (wantsHelp(args, kExportUsage)) return 0;
    ParsedArgs parsed = parseArgs(args, {}, {"-o", "--output"});
    if (parsed.positional.size() != 1) throw UsageError("expects one SESSION_ID");
    std::optional<std::string> output;
    // As in convert, "--output" takes precedence when both spellings are present.
    for (const char* name : {"-o", "--output"}) {
      if (parsed.options.contains(name)) output = parsed.options[name];
    }
    return base::runUntilComplete(exportStored(parsed.positional[0], output));
  });
}

int runImportCommand(std::span<char*> args) {
  return runGuarded("import", [&] {
    if (wantsHelp(args, kImportUsage)) return 0;
    ParsedArgs parsed = parseArgs(args, {}, {});
    // A lone "-" counts as the one FILE, so a session file can be piped in through readInput.
    if (parsed.positional.size() != 1) throw UsageError("expects one FILE");
    return base::runUntilComplete(importFile(parsed.positional[0]));
  });
}

}  // namespace host
