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

template <typename S>
concept CollectionStore = requires {
  typename S::Row;
};

// The whole stores' records, or the collections' rows.
template <bool Collections, typename... Stores>
std::string storeTypes(std::tuple<Stores...>*) {
  std::string out;
  auto one = [&]<typename S>(S*) {
    if constexpr (CollectionStore<S> == Collections) {
      if constexpr (Collections) {
        using Item = decltype(std::declval<const typename S::Row&>().item());
        out += "  \"" + std::string(S::kName) + "\": " + typeScriptType<Item>() + ";\n";
      } else {
        out += "  \"" + std::string(S::kName) + "\": " + typeScriptType<S>() + ";\n";
      }
    }
  };
  (one(static_cast<Stores*>(nullptr)), ...);
  return out;
}

template <typename... Stores>
std::string initialRecords(std::tuple<Stores...>*) {
  base::Json records = base::Json::object();
  auto one = [&]<typename S>(S*) {
    if constexpr (!CollectionStore<S>) records[std::string(S::kName)] = encodeValue(S{});
  };
  (one(static_cast<Stores*>(nullptr)), ...);
  return records.dump(2);
}

}  // namespace

std::string bridgeProtocolTypeScript() {
  auto* stores = static_cast<PublishedStores*>(nullptr);
  return "// The bridge's protocol as the page sees it: every command the page may call, with its\n"
         "// arguments and result, every event the core sends, with its payload, and every store\n"
         "// the core publishes, with its initial record.\n"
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
         eventTypes(static_cast<PageEvents*>(nullptr)) +
         "}\n"
         "\n"
         "// The stores published whole: their records.\n"
         "export interface Stores {\n" +
         storeTypes<false>(stores) +
         "}\n"
         "\n"
         "// The stores published as collections: the record of one row.\n"
         "export interface Collections {\n" +
         storeTypes<true>(stores) +
         "}\n"
         "\n"
         "export type StatePatch =\n"
         "  | { [K in keyof Stores]: { store: K; value: Stores[K] } }[keyof Stores]\n"
         "  | {\n"
         "      [K in keyof Collections]: {\n"
         "        store: K;\n"
         "        reset: boolean;\n"
         "        upsert: Collections[K][];\n"
         "        remove: string[];\n"
         "        order: string[] | null;\n"
         "      };\n"
         "    }[keyof Collections];\n"
         "\n"
         "// What each whole store holds until the core has published it.\n"
         "export const initialStores: Stores = " +
         initialRecords(stores) + ";\n";
}

}  // namespace ui
