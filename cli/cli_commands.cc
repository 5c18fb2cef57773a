#include "cli/cli_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_info.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/random.h"
#include "base/runtime.h"
#include "model/settings_store.h"
#include "platform/extract_token.h"
#include "platform/services.h"
#include "store/session_file.h"
#include "store/session_import.h"
#include "ui/core.h"
#include "ui/page_import.h"

namespace cli {
namespace {

// A usage error: the message is printed with a pointer to --help, status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The options of one subcommand: flags without a value, options with one (as "--name VALUE"
// or "--name=VALUE"), and its positional arguments. "--" ends the options; "-" alone is a
// positional argument (standard input).
struct ParsedArgs {
  std::set<std::string> flags;
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
};

ParsedArgs parseArgs(std::span<char*> args, const std::set<std::string_view>& flags,
                     const std::set<std::string_view>& options) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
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
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    if (flags.contains(name) && !inlineValue) {
      parsed.flags.emplace(name);
    } else if (options.contains(name)) {
      if (inlineValue) {
        parsed.options[std::string(name)] = std::string(*inlineValue);
      } else if (i + 1 < args.size()) {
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
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }
}

// Standard output (no path, or "-"), or the file replaced whole (base/atomic_file.h), so a
// failure never leaves half a file.
void writeOutput(const std::optional<std::string>& path, std::string_view text) {
  if (!path || *path == "-") {
    writeAll(stdout, text);
    return;
  }
  try {
    base::replaceFile(*path, text);
  } catch (const base::FileStepError& error) {
    throw std::runtime_error("cannot write " + *path + ": " + error.code().message());
  }
}

// The whole file, or standard input for "-".
std::string readInput(const std::string& path) {
  if (path == "-") {
    std::string text((std::istreambuf_iterator<char>(std::cin)), {});
    if (std::cin.bad()) throw std::runtime_error("cannot read standard input");
    return text;
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw std::runtime_error("cannot read " + path + ": Is a directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  return text;
}

// One line of a listing: control characters (a title may hold line breaks) become blanks.
std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

std::string localTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  if (!localtime_r(&seconds, &parts)) return std::to_string(ms);
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) ? text : std::to_string(ms);
}

// Runs one subcommand body: prints its usage errors and failures under the subcommand's name
// and turns them into the process status.
template <typename Body>
int runGuarded(std::string_view name, Body body) {
  try {
    return body();
  } catch (const UsageError& e) {
    base::logLine("korvi " + std::string(name) + ": " + e.what() + "\nTry 'korvi " +
                  std::string(name) + " --help'.");
    return kUsage;
  } catch (const std::exception& e) {
    // Through the log, whose mask hides any key a provider's failure text quotes.
    base::logLine("korvi " + std::string(name) + ": " + e.what());
    return kFailed;
  }
}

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

// The program's services and core, made as the window makes them.
struct Program {
  platform::Services services;
  ui::Core core{services.core()};
};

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

base::Task<int> listSessions(ui::Core& core) {
  co_await core.openDatabase();
  std::vector<store::Session> sessions = co_await core.database().loadSessions();
  std::string text;
  for (const store::Session& session : sessions) {
    text += session.id + '\t' + localTime(session.updated_at) + '\t' +
            (session.pinned ? "\u2605" : "") + '\t' + oneLine(session.title) + '\n';
  }
  writeAll(stdout, text);
  co_return 0;
}

base::Task<int> exportStored(ui::Core& core, std::string sessionId,
                             std::optional<std::string> output) {
  co_await core.openDatabase();
  std::optional<store::Session> found;
  std::vector<store::Session> sessions = co_await core.database().loadSessions();
  for (store::Session& session : sessions) {
    if (session.id == sessionId) found = std::move(session);
  }
  if (!found) throw std::runtime_error("no stored session has the id " + sessionId);
  std::vector<model::Atom> atoms = co_await core.database().loadAtoms(sessionId);
  std::vector<store::SkiaLink> links = co_await core.database().loadSkiaLinks(sessionId);
  writeOutput(output, store::serializeSessionFile(*found, atoms, links));
  co_return 0;
}

// The file is checked before the database is opened; storing it is the core's import.
base::Task<int> importFile(ui::Core& core, std::string path) {
  store::SessionFile file = store::readSessionFile(readInput(path));
  const std::string sessionId = file.session.id;
  co_await core.openDatabase();
  co_await store::storeImportedSession(core.database(), std::move(file));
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

struct ConvertRequest {
  std::string text;
  std::optional<model::ParserMode> mode;
  bool deep = false;
  bool includeNoise = false;
  std::optional<std::string> title;  // none: standard input without --title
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

  const std::int64_t now = base::nowMs();
  store::Session session;
  session.id = base::newUuid();
  session.title = ui::pageSessionTitle(request.title);
  session.created_at = now;
  session.updated_at = now;
  session.parserMode = settings.parserMode;
  ui::PageAtoms page = co_await ui::decomposePage(
      core.pipeline(), std::move(request.text), session.id, std::move(request.title), includeNoise);
  if (page.rootTitle) session.subtitle = *page.rootTitle;
  writeOutput(request.output,
              store::serializeSessionFile(session, page.atoms, {}, store::EmptyColumns::kOmit));
  co_return 0;
}
}  // namespace

int runConvertCommand(std::span<char*> args) {
  return runGuarded("convert", [&] {
    if (wantsHelp(args, kConvertUsage)) return 0;
    ParsedArgs parsed =
        parseArgs(args, {"--deep", "--include-noise"}, {"--mode", "--title", "-o", "--output"});
    if (parsed.positional.size() != 1) throw UsageError("expects one INPUT");
    ConvertRequest request;
    if (auto mode = parsed.options.find("--mode"); mode != parsed.options.end()) {
      request.mode = base::enumNamed<model::ParserMode>(mode->second);
      if (!request.mode) {
        throw UsageError("unknown mode '" + mode->second +
                         "' (expected ai, syntactic, semantic or manual)");
      }
    }
    request.deep = parsed.flags.contains("--deep");
    request.includeNoise = parsed.flags.contains("--include-noise");
    for (const char* name : {"-o", "--output"}) {
      if (parsed.options.contains(name)) request.output = parsed.options[name];
    }
    const std::string& input = parsed.positional[0];
    request.text = readInput(input);
    if (auto title = parsed.options.find("--title"); title != parsed.options.end()) {
      request.title = title->second;
    } else if (std::optional<std::string> page = ui::documentTitle(request.text)) {
      request.title = std::move(*page);
    } else if (input != "-") {
      request.title = std::filesystem::path(input).filename().string();
    }
    Program program;
    return base::runUntilComplete(convertText(std::move(request), program.core));
  });
}

int runSessionsCommand(std::span<char*> args) {
  return runGuarded("sessions", [&] {
    if (wantsHelp(args, kSessionsUsage)) return 0;
    ParsedArgs parsed = parseArgs(args, {}, {});
    if (!parsed.positional.empty())
      throw UsageError("unexpected argument '" + parsed.positional[0] + "'");
    Program program;
    return base::runUntilComplete(listSessions(program.core));
  });
}

int runExportCommand(std::span<char*> args) {
  return runGuarded("export", [&] {
    if (wantsHelp(args, kExportUsage)) return 0;
    ParsedArgs parsed = parseArgs(args, {}, {"-o", "--output"});
    if (parsed.positional.size() != 1) throw UsageError("expects one SESSION_ID");
    std::optional<std::string> output;
    for (const char* name : {"-o", "--output"}) {
      if (parsed.options.contains(name)) output = parsed.options[name];
    }
    Program program;
    return base::runUntilComplete(exportStored(program.core, parsed.positional[0], output));
  });
}

int runImportCommand(std::span<char*> args) {
  return runGuarded("import", [&] {
    if (wantsHelp(args, kImportUsage)) return 0;
    ParsedArgs parsed = parseArgs(args, {}, {});
    if (parsed.positional.size() != 1) throw UsageError("expects one FILE");
    Program program;
    return base::runUntilComplete(importFile(program.core, parsed.positional[0]));
  });
}

int runTokenCommand(std::span<char*> args) {
  if (args.size() == 1 &&
      (std::strcmp(args[0], "--help") == 0 || std::strcmp(args[0], "-h") == 0)) {
    std::printf(
        "Usage: korvi token\n"
        "Print the token the browser extension must send, for pasting into it. It is made on\n"
        "first use and kept in the file %s of the configuration directory; to use the\n"
        "extension's own token instead, write that into the file.\n",
        std::string(platform::kExtractTokenFile).c_str());
    return 0;
  }
  if (!args.empty()) {
    std::fprintf(stderr, "korvi token: unexpected argument '%s'\n", args[0]);
    return 2;
  }
  try {
    auto token = platform::loadOrCreateExtractToken(base::ensureConfigDir());
    std::printf("%s\n", token.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvi token: %s\n", e.what());
    return 1;
  }
}

}  // namespace cli
