// The scripting subcommands of the command line, for use without a display:
//
//   korvi convert [--mode ai|syntactic|semantic|manual] [--deep] [--include-noise]
//                 [--title TITLE] [-o FILE] INPUT      a text or page to a session file
//   korvi sessions                                      the stored sessions, history order
//   korvi export SESSION_ID [-o FILE]                   one stored session to a session file
//   korvi import FILE                                   a session file into the database
//   korvi token                                         the extract endpoint's token
//
// Each runs its work on base::runUntilComplete with the program's own parts: the SQL
// service on the user's korvi.db, the settings in the user's preferences and the provider
// keys from the secret service. Results go to standard output (or the -o file, written
// whole or not at all); messages go to standard error. Status 0 on success, 1 when the work
// fails, 2 for a usage error; nothing is written on failure.
//
// Main thread only; each entry point is called once per process by cli/cli.cc.
#pragma once

#include <span>

namespace cli {

int runConvertCommand(std::span<char*> args);
int runSessionsCommand(std::span<char*> args);
int runExportCommand(std::span<char*> args);
int runImportCommand(std::span<char*> args);
// Prints the token of this installation on standard output, creating it on first use, for
// pasting into the browser extension. Takes no arguments but --help.
int runTokenCommand(std::span<char*> args);

}  // namespace cli
