/*
 * Describes the `korvi` command line to CLI11, reads argv with it and answers the process's exit
 * status. Parsing only collects: the options land in local option structs, and the chosen
 * command's callback stores a closure in `run`, which is called once parsing has succeeded. If no
 * command was chosen, `run` stays empty and the process replaces itself with the window program.
 * Errors and help requests leave the parser as exceptions, and `reached` then finds the command
 * whose name or help is to be printed. The help text goes through one formatter, which the
 * commands inherit from the root parser.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>

#include "base/app_info.h"
#include "cli/cli_commands.h"
#include "platform/extract_token.h"
#include "store/database.h"
#include "store/session_formats.h"

namespace cli {
namespace {

// Help as `man` readers expect it: the usage line first, the summary, the arguments and
// options (each with the text its option_text gives, nothing generated), then the details.
class HelpFormatter : public CLI::Formatter {
 public:
  // The labels replace CLI11's own words: the first argument is the key CLI11 looks up, the second
  // what is printed. Column 26 is where the descriptions start, so the manual line breaks in the
  // help strings below depend on it.
  HelpFormatter() {
    column_width(26);
    label("Positionals", "Arguments");
    label("SUBCOMMAND", "COMMAND");
  }

  // Replaces CLI11's own order of the parts. `mode` is only passed on, and a command without a
  // footer gets no blank line for one.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::ostringstream out;
    out << make_usage(app, std::move(name)) << app->get_description() << '\n';
    out << make_positionals(app) << make_groups(app, mode) << make_subcommands(app, mode);
    if (!app->get_footer().empty()) out << '\n' << app->get_footer() << '\n';
    // One blank line between parts (the hidden options' group leaves a second one).
    std::string text = out.str();
    // The search resumes at the same position after an erase, not behind it, so longer runs shrink
    // completely: four line feeds become three, are found again at `at`, and end as two.
    for (auto at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n", at)) {
      text.erase(at, 1);
    }
    return text;
  }

  // Options without an option text, such as flags and the positionals, get nothing after their
  // name; CLI11 would otherwise add types and marks such as REQUIRED.
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->get_option_text().empty() ? "" : " " + option->get_option_text();
  }
};

// Walks from the command up to the root and puts each parent's name in front: "set", then "key
// set", then "korvi key set". The first round takes the name alone, so no blank is left at the
// end.
std::string commandName(const CLI::App& app) {
  std::string name;
  for (const CLI::App* at = &app; at; at = at->get_parent()) {
    name = name.empty() ? at->get_name() : at->get_name() + " " + name;
  }
  return name;
}

// The help of `command` itself (App::help would hand over to a command chosen under it).
std::string helpText(const CLI::App& command) {
  return command.get_formatter()->make_help(&command, commandName(command),
                                            CLI::AppFormatMode::Normal);
}

// The innermost command that the arguments reached, for help and errors.
CLI::App& reached(CLI::App& app) {
  // The empty filter makes CLI11 list every subcommand, parsed or not; count() then picks the one
  // that was given. For `korvi key set --help` this goes from the root to `key` and on to `set`.
  for (CLI::App* sub : app.get_subcommands({})) {
    if (sub->count() > 0) return reached(*sub);
  }
  return app;
}

// Makes owned strings for CLI::IsMember. The braces hold two iterators, so this is the vector's
// range constructor and not a list of two strings.
std::vector<std::string> names(std::span<const std::string_view> values) {
  return {values.begin(), values.end()};
}

// The names come from store::formatName, so what --format accepts cannot drift from what the store
// calls its formats. A new format must be added to this list to be offered.
std::vector<std::string> formatNames() {
  std::vector<std::string> all;
  for (auto format : {store::SessionFormat::kKorvi, store::SessionFormat::kCanvas,
                      store::SessionFormat::kMarkdown}) {
    all.emplace_back(store::formatName(format));
  }
  return all;
}

// Only the `name` of each key is offered, although keyNamed in cli_commands.cc also matches
// `entry`. runKeySet and runKeyDelete dereference keyNamed's result without a test, so they rely
// on this list being checked during parsing.
std::vector<std::string> keyNames() {
  std::vector<std::string> all;
  for (const KeyName& key : kKeyNames) all.emplace_back(key.name);
  return all;
}

// An option's value as the help shows it and as errors name it.
CLI::Option* valueNamed(CLI::Option* option, const std::string& name) {
  // Answers the same option, so that a check can be chained to it.
  return option->option_text(name)->type_name(name);
}

// The footer is set even when `details` is empty: a CLI11 subcommand starts with its parent's
// footer, and `help` would otherwise end with the root's text.
CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& summary,
                     const std::string& details) {
  CLI::App* command = app.add_subcommand(name, summary);
  command->group("Commands");
  command->footer(details);
  return command;
}

// `format` stays empty when the option is not given, which is how formatOf knows to go by the
// file's extension. The check runs while parsing, so formatOf may take the value of a given name
// without testing it. The choices are a parameter because import accepts fewer formats than
// convert and export.
void addFormat(CLI::App& command, std::optional<std::string>& format,
               std::vector<std::string> choices, const std::string& help) {
  valueNamed(command.add_option("--format", format, help), "FORMAT")
      ->check(CLI::IsMember(std::move(choices)));
}

// Left empty without the option; formatOf then has no extension to go by and takes the session
// file.
void addOutput(CLI::App& command, std::optional<std::string>& output) {
  valueNamed(command.add_option("-o,--output", output, "write to FILE instead of standard output"),
             "FILE");
}

// Shared by the help of convert and export. It describes the order formatOf applies (--format,
// then the extension, then the session file), so the two must change together.
constexpr const char* kFormatsDetails =
    "Formats: korvi, the session file (.korvi.json), which keeps everything; canvas, a\n"
    "JSON Canvas (.canvas) that other canvas programs open; markdown, the tree as a\n"
    "Markdown outline (.md) with the links at the end. Without --format the output file's\n"
    "extension chooses, and anything else (standard output included) is a session file.";

// The window, whose only option is --automation; argv goes to the window program unchanged.
int openWindow(char** argv) {
  // The link names the running file itself, however the program was called: argv[0] may be a bare
  // word found through PATH. The error_code form is used because nothing above this function
  // catches a filesystem exception.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "korvi: cannot open the window: cannot find this program's file: %s\n",
                 error.message().c_str());
    return kFailed;
  }
  const auto candidates = windowProgramCandidates(self.parent_path());
  for (const auto& candidate : candidates) {
    // Candidates that are absent or not executable are passed over. The first one that passes is
    // final: if starting it fails, the next is not tried, so the real cause is reported.
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    ::execv(candidate.c_str(), argv);
    // Reached only when execv failed, since on success it does not return. errno is still the one
    // execv set.
    std::fprintf(stderr, "korvi: cannot open the window: %s: %s\n", candidate.c_str(),
                 std::strerror(errno));
    return kFailed;
  }
  // Joins the paths as "A or B" for the message.
  std::string looked;
  for (const auto& candidate : candidates) {
    looked += (looked.empty() ? "" : " or ") + candidate.string();
  }
  std::fprintf(stderr, "korvi: cannot open the window: %s is missing (looked for %s)\n",
               std::string(kWindowProgram).c_str(), looked.c_str());
  return kFailed;
}

// A parse error as one line under the command's name, and where its help is. Of the
// arguments left over the first given is named: a word where a command was expected is an
// unknown command, one with a dash an unknown option.
int usageError(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  // The innermost command gives both the name in front of the message and the one in the --help
  // hint, so a mistake after `korvi convert` points to `korvi convert --help`.
  CLI::App& command = reached(app);
  const std::string name = commandName(command);
  std::string message = error.what();
  // An argument not understood says more than what is missing because of it.
  const std::vector<std::string> extras = app.remaining(/*recurse=*/true);
  if (!extras.empty()) {
    // argv is scanned because the extras are collected command by command, not in the order typed.
    // Matching is by text, which is enough as only the text is printed.
    for (int i = 1; i < argc; ++i) {
      if (std::find(extras.begin(), extras.end(), argv[i]) == extras.end()) continue;
      const std::string extra = argv[i];
      // A lone "-" stands for standard input and counts as a word, not as an option.
      if (extra.starts_with("-") && extra != "-") {
        message = "unknown option '" + extra + "'";
      } else if (&command == &app) {
        // No command was reached, so the word stood in a command's place: `korvi convrt` gives
        // "unknown command 'convrt'", while `korvi convert a b` gives "unexpected argument 'b'".
        message = "unknown command '" + extra + "'";
      } else {
        message = "unexpected argument '" + extra + "'";
      }
      break;
    }
  }
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), message.c_str(), name.c_str());
  return kUsage;
}

}  // namespace

// lexically_normal works on the text alone, without touching the disk: for /usr/bin the second
// candidate is /usr/libexec/korvi/korvi-window, which keeps the "missing" message readable.
std::vector<std::filesystem::path> windowProgramCandidates(const std::filesystem::path& dir) {
  return {dir / kWindowProgram,
          (dir / ".." / "libexec" / "korvi" / kWindowProgram).lexically_normal()};
}

int runCommandLine(int argc, char** argv) {
  // The name is fixed here rather than taken from argv[0], so help and errors say "korvi" under
  // whatever path the program was started.
  CLI::App app(std::string(base::kDescription) + "\nWithout a command, korvi opens its window.",
               "korvi");
  // The formatter, the help flag and the option defaults must be set before the first addCommand:
  // CLI11 copies them into a subcommand when it is created, and later changes would not reach it.
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "show this help and exit");
  app.set_version_flag("--version", "korvi " + std::string(base::kVersion),
                       "print the version and exit");
  // A repeated option takes its last value instead of being an error: `--limit 5 --limit 9` means
  // 9.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // None is allowed because that case opens the window.
  app.require_subcommand(0, 1);
  app.footer(
      "Run 'korvi help COMMAND' or 'korvi COMMAND --help' for the options of a command.\n"
      "Exit status: 0 done, 1 failed, 2 a usage error, 3 with convert --strict: a model\n"
      "step fell back.");
  // A switch for the end-to-end tests: the window accepts a WebDriver session.
  bool automation = false;
  app.add_flag("--automation", automation)->group("");

  // Empty until a command's callback fills it, which is how the end of this function tells a
  // command from the window. The callbacks run inside app.parse, so they only store the work: run
  // there, a command would start before the --automation test.
  std::function<int()> run;

  // The parser writes into this struct by reference and the closures capture it by reference, as
  // with the option structs below. They must stay locals of this function, which outlives both the
  // parse and the call of `run`.
  ConvertOptions convert;
  CLI::App* convertCommand = addCommand(
      app, "convert", "turn a text or a web page into a session file, a canvas or an outline",
      "INPUT becomes atoms as the window would make them, with your settings; the options\n"
      "override them for this run. Without --mode an HTML page is read by its headings\n"
      "(syntactic) and anything else as a model's answer (ai), whatever your settings say.\n"
      "Semantic mode and the accurate noise filter of your settings ask your parser\n"
      "provider, with the keys stored by 'korvi key set'. A model step that fails (no key,\n"
      "no answer) keeps the text as it is and says so on standard error; the status stays 0\n"
      "unless --strict is given.\n" +
          std::string(kFormatsDetails));
  convertCommand->add_option("INPUT", convert.input, "a file, or - for standard input")->required();
  // Leaving --mode out is not the same as `--mode settings`: without it runConvert looks at the
  // input to choose between syntactic and ai, while "settings" matches no parser mode and so
  // leaves the stored one in force.
  valueNamed(convertCommand->add_option("--mode", convert.mode,
                                        "ai (Markdown headings), syntactic (HTML headings),\n"
                                        "semantic (the parse model), manual (one atom), or\n"
                                        "settings (the parser mode of your settings)"),
             "MODE")
      ->check(CLI::IsMember(names(kConvertModes)));
  // Like --include-noise, this can only switch something on: without the flag the value in the
  // settings stands.
  convertCommand->add_flag("--deep", convert.deep,
                           "syntactic pages: also paragraphs, list items,\nquotes and code blocks");
  convertCommand->add_flag("--include-noise", convert.includeNoise,
                           "keep greetings and filler (otherwise kept only when\n"
                           "your settings include noise by default; syntactic\n"
                           "imports always filter it)");
  valueNamed(convertCommand->add_option("--title", convert.title,
                                        "the session's title and the fallback title of its\n"
                                        "root atom (default: the page's <title>, else the\n"
                                        "input file's name, or \"Extracted page\")"),
             "TITLE");
  // The fallbacks are known only after the whole text has been decomposed, but the test comes
  // before writeOutput, so an output file already there is left as it was.
  convertCommand->add_flag("--strict", convert.strict,
                           "exit with status 3, writing nothing, when a model\nstep fell back");
  addFormat(*convertCommand, convert.format, formatNames(),
            "korvi, canvas or markdown (see below)");
  addOutput(*convertCommand, convert.output);
  // The options are moved into the command, so `run` is good for one call only.
  convertCommand->callback([&] { run = [&] { return runConvert(std::move(convert)); }; });

  SessionsOptions sessions;
  CLI::App* sessionsCommand = addCommand(
      app, "sessions", "list the stored sessions",
      "Pinned sessions first, then the most recently updated. One line each: id, last\n"
      "update (local time), a star when pinned, title, separated by tabs. With --json, a\n"
      "list of objects with ISO 8601 times (UTC) and a pinned flag. Without a database\n"
      "the list is empty. Only reads.");
  sessionsCommand->add_flag("--json", sessions.json, "print JSON for scripts");
  sessionsCommand->callback([&] { run = [&] { return runSessions(sessions); }; });

  ExportOptions exported;
  CLI::App* exportCommand = addCommand(
      app, "export", "write one stored session to a session file, a canvas or an outline",
      "SESSION is a session's id or the start of it, as long as it names one session\n"
      "('korvi sessions' lists them). Only reads.\n" +
          std::string(kFormatsDetails));
  exportCommand->add_option("SESSION", exported.session, "the session's id, or its start")
      ->required();
  addFormat(*exportCommand, exported.format, formatNames(),
            "korvi, canvas or markdown (see below)");
  addOutput(*exportCommand, exported.output);
  exportCommand->callback([&] { run = [&] { return runExport(std::move(exported)); }; });

  ImportOptions imported;
  CLI::App* importCommand = addCommand(
      app, "import", "store a session file or a canvas as a new session",
      "The session gets fresh identifiers; its id is printed. Links between atoms that are\n"
      "not in the file are dropped; what a canvas holds that cannot become an atom or a\n"
      "link is named on standard error. A file that cannot be read stores nothing.\n"
      "Without --format a name ending in .canvas is read as a canvas, anything else\n"
      "(standard input included) as a session file.");
  importCommand->add_option("FILE", imported.file, "a file, or - for standard input")->required();
  // Markdown is left out here: convert and export write it, but import does not offer to read it.
  addFormat(*importCommand, imported.format, {"korvi", "canvas"}, "korvi or canvas");
  importCommand->callback([&] { run = [&] { return runImport(std::move(imported)); }; });

  SearchOptions search;
  CLI::App* searchCommand = addCommand(
      app, "search", "find atoms of every session by the words of their title and body",
      "The words are matched as the window's search box matches them: case and accents\n"
      "do not count, and a word also finds longer words that start with it. One line per\n"
      "atom, best first: session id, atom id, title, a snippet of the body, separated by\n"
      "tabs, the matches in bold on a terminal. With --json, the sessions with their hits,\n"
      "each text also as runs marking the matches. Only reads.");
  // Takes several words, which searchStored joins with blanks, so `korvi search red fox` and
  // `korvi search "red fox"` ask the same query.
  searchCommand->add_option("QUERY", search.words, "the words to find")->required();
  searchCommand->add_flag("--json", search.json, "print JSON for scripts");
  // A limit of 0 or above store::kSearchCandidates is refused while parsing, with status 2 and
  // before the database is opened.
  valueNamed(
      searchCommand->add_option("--limit", search.limit,
                                "at most N atoms (default " + std::to_string(store::kSearchLimit) +
                                    ", at most " + std::to_string(store::kSearchCandidates) + ")"),
      "N")
      ->check(CLI::Range(std::size_t{1}, store::kSearchCandidates));
  searchCommand->callback([&] { run = [&] { return runSearch(std::move(search)); }; });

  // One variable serves both `set` and `delete`, as only one of them can be given.
  std::string keyName;
  CLI::App* keyCommand =
      addCommand(app, "key", "store or delete a provider key in the secret service",
                 "NAME is claude (the Anthropic key), gpt (OpenAI) or gemini (Google). 'key set'\n"
                 "reads the key from standard input (typed without echo, or piped), never from an\n"
                 "argument, which would stay in the shell's history and show in the process list:\n"
                 "  korvi key set claude < key.txt");
  // Exactly one is needed, so `korvi key` alone is a usage error and does not open the window.
  keyCommand->require_subcommand(1);
  CLI::App* keySet = keyCommand->add_subcommand("set", "store the key read from standard input");
  CLI::App* keyDelete = keyCommand->add_subcommand("delete", "delete the stored key");
  for (CLI::App* sub : {keySet, keyDelete}) {
    sub->group("Commands");
    sub->add_option("NAME", keyName, "claude, gpt or gemini")
        ->required()
        ->check(CLI::IsMember(keyNames()));
  }
  // `keyName` is read when `run` is called, after the parser has filled it.
  keySet->callback([&] { run = [&] { return runKeySet(keyName); }; });
  keyDelete->callback([&] { run = [&] { return runKeyDelete(keyName); }; });

  CLI::App* tokenCommand = addCommand(
      app, "token", "print the token the browser extension must send",
      "The token is made on first use and kept in the file " +
          std::string(platform::kExtractTokenFile) +
          " of the\nconfiguration directory; to use the extension's own token instead, write that\n"
          "into the file.");
  tokenCommand->callback([&] { run = [] { return runToken(); }; });

  std::vector<std::string> helpFor;
  CLI::App* helpCommand = addCommand(app, "help", "show the help of korvi or of a command", "");
  helpCommand->add_option("COMMAND", helpFor, "a command, such as convert or 'key set'");
  helpCommand->callback([&] {
    run = [&] {
      // Each word goes one level down from the root: `korvi help key set` moves to `key`, then to
      // `set`. Without words the target stays the root, whose help is printed.
      CLI::App* target = &app;
      for (const std::string& word : helpFor) {
        CLI::App* sub = nullptr;
        try {
          // get_subcommand throws for an unknown name. It has to be caught here, because `run` is
          // called outside the try block around app.parse.
          sub = target->get_subcommand(word);
        } catch (const CLI::OptionNotFound&) {
          std::fprintf(stderr, "korvi help: unknown command '%s'\nTry 'korvi --help'.\n",
                       word.c_str());
          return kUsage;
        }
        target = sub;
      }
      std::fputs(helpText(*target).c_str(), stdout);
      return kSucceeded;
    };
  });

  // CallForHelp and CallForVersion derive from ParseError in CLI11, so their handlers must come
  // first; otherwise a request for help would be reported as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Help that was asked for goes to standard output with status 0, while usage errors go to
    // standard error.
    std::fputs(helpText(reached(app)).c_str(), stdout);
    return kSucceeded;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    return kSucceeded;
  } catch (const CLI::ParseError& error) {
    return usageError(app, error, argc, argv);
  }
  // Tested before `automation`, since --automation without a command is a valid way to open the
  // window. argv is passed on whole, so the window program sees the flag itself.
  if (!run) return openWindow(argv);
  if (automation) {
    std::fprintf(stderr, "korvi: --automation opens the window and takes no command\n");
    return kUsage;
  }
  // Outside the try block above: a command reports its own failures through runGuarded, which
  // turns exceptions into a status.
  return run();
}

}  // namespace cli
