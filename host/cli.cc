/*
 * Chooses what one run of the program does from its first argument and returns the process status.
 * runCommandLine compares that argument with the rows of one table, and a match hands the
 * remaining arguments to the row's function. Anything else goes to openWindow, which either builds
 * and runs the window application or reports the word and returns 2. The help text is printed from
 * the same table, so a new row is dispatched and listed together.
 */
#include "host/cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/app_info.h"
#include "host/cli_commands.h"
#include "platform/extract_token.h"
#include "host/host_app.h"

namespace host {
namespace {

// Declared ahead because the table points at printHelp while printHelp loops over the table.
int printHelp(std::span<char*>);

int printVersion(std::span<char*>) {
  std::printf("%s\n", base::kVersion.data());
  return 0;
}

constexpr Subcommand kSubcommands[] = {
    {"--help", "show this help", printHelp},
    {"--version", "print the version", printVersion},
    {"convert", "a text or page to a session file", runConvertCommand},
    {"sessions", "list the stored sessions", runSessionsCommand},
    {"export", "one stored session to a session file", runExportCommand},
    {"import", "a session file into the database", runImportCommand},
    {"token", "print the token the browser extension must send", platform::runTokenCommand},
};

int printHelp(std::span<char*>) {
  std::printf(
      "%s %s\n%s\n\nUsage:\n  korvi [--automation]    open the window (--automation: accept a "
      "WebDriver session)\n",
      base::kProductName.data(), base::kVersion.data(), base::kDescription.data());
  for (const auto& row : kSubcommands) {
    // Copied into std::string because %s needs a terminating null, which a string_view does not
    // promise.
    std::printf("  korvi %-17s %s\n", std::string(row.name).c_str(),
                std::string(row.summary).c_str());
  }
  std::printf("\nRun 'korvi COMMAND --help' for the options of a command.\n");
  return 0;
}

// A word is taken for a mistyped subcommand, anything else for an option.
int unknownOption(std::string_view option) {
  std::fprintf(stderr, "korvi: unknown %s '%s'\nTry 'korvi --help' for the list of options.\n",
               option.starts_with("-") ? "option" : "command", std::string(option).c_str());
  return 2;
}

// The default: the window. Its only option is --automation.
int openWindow(int argc, char** argv) {
  HostOptions options;
  // The window gets the program name alone, since --automation is consumed here.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else {
      return unknownOption(arg);
    }
  }
  HostApp app(options);
  return app.run(static_cast<int>(rest.size()), rest.data());
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  if (argc > 1) {
    std::string_view first = argv[1];
    for (const auto& row : kSubcommands) {
      if (row.name == first)
        return row.run(std::span<char*>(argv + 2, static_cast<std::size_t>(argc - 2)));
    }
  }
  return openWindow(argc, argv);
}

}  // namespace host
