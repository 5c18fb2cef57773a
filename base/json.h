// The JSON types of the project: nlohmann's, with ordered_json where key order is part of
// a format (session files, the settings record, bridge results that mirror column order).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses the whole of `text` as one JSON document; a discarded value when it is not JSON.
// Every reader of outside JSON goes through here: nlohmann's reader takes a NUL byte
// outside a string for the end of its input, so `{"a":1}` followed by a NUL and anything
// at all would pass. No JSON text holds a raw NUL, so one anywhere refuses the text.
template <typename J = Json>
J parseWholeJson(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return J(J::value_t::discarded);
  return J::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace base
