#include "cli/cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "base/app_info.h"
#include "cli/cli_commands.h"

namespace cli {
namespace {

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
    {"token", "print the token the browser extension must send", runTokenCommand},
};

int printHelp(std::span<char*>) {
  std::printf(
      "%s %s\n%s\n\nUsage:\n  korvi [--automation]    open the window (--automation: accept a "
      "WebDriver session)\n",
      base::kProductName.data(), base::kVersion.data(), base::kDescription.data());
  for (const auto& row : kSubcommands) {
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

// The default: the window, whose only option is --automation. argv goes to the window
// program unchanged.
int openWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--automation") return unknownOption(argv[i]);
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "korvi: cannot open the window: cannot find this program's file: %s\n",
                 error.message().c_str());
    return 1;
  }
  const auto candidates = windowProgramCandidates(self.parent_path());
  for (const auto& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    ::execv(candidate.c_str(), argv);
    std::fprintf(stderr, "korvi: cannot open the window: %s: %s\n", candidate.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::string looked;
  for (const auto& candidate : candidates) {
    looked += (looked.empty() ? "" : " or ") + candidate.string();
  }
  std::fprintf(stderr, "korvi: cannot open the window: %s is missing (looked for %s)\n",
               std::string(kWindowProgram).c_str(), looked.c_str());
  return 1;
}

}  // namespace

std::vector<std::filesystem::path> windowProgramCandidates(const std::filesystem::path& dir) {
  return {dir / kWindowProgram,
          (dir / ".." / "libexec" / "korvi" / kWindowProgram).lexically_normal()};
}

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

}  // namespace cli
