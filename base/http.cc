/*
 * Finds a response header by scanning the list in order, copying out the value.
 */
#include "base/http.h"

#include <algorithm>
#include <cctype>

namespace base {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Sizes are compared first because std::equal with three iterators would read past a shorter
    // name.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // The cast matters: std::tolower is undefined for negative char values.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace base
