// The JSON types of the project: nlohmann's, with ordered_json where key order is part of
// a format (session files, the settings record, bridge results that mirror column order).
#pragma once

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace base
