#include "ui/bridge_protocol.h"

namespace ui {
namespace {

template <typename... Commands>
std::string commandTypes(std::tuple<Commands...>*) {
  std::string out;
  ((out += "  \"" + std::string(Commands::kName) +
           "\": {\n    args: " + typeScriptType<typename Commands::Args>(TypeScriptUse::kArgument) +
           ";\n    result: " + typeScriptType<typename Commands::Result>() + ";\n  };\n"),
   ...);
  return out;
}

template <typename... Events>
std::string eventTypes(std::tuple<Events...>*) {
  std::string out;
  ((out += "  \"" + std::string(Events::kName) +
           "\": " + typeScriptType<typename Events::Payload>() + ";\n"),
   ...);
  return out;
}

}  // namespace

std::string bridgeProtocolTypeScript() {
  return "// The bridge's protocol as the page sees it: every command the page may call, with its\n"
         "// arguments and result, and every event the core sends, with its payload.\n"
         "// Generated from ui/bridge_protocol.h by ui/tools/bridge_protocol_ts: do not edit. The\n"
         "// build fails while the two differ; `cmake --build build --target "
         "bridge_protocol_update`\n"
         "// writes this file anew.\n"
         "\n"
         "export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };\n"
         "\n"
         "export interface Commands {\n" +
         commandTypes(static_cast<PageCommands*>(nullptr)) +
         "}\n"
         "\n"
         "export interface Events {\n" +
         eventTypes(static_cast<PageEvents*>(nullptr)) + "}\n";
}

}  // namespace ui
