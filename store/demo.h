// The built-in demo session, "Korvi — how it works": a root card and six cards around it,
// each explaining one feature. The data is fixed and identical on every machine; the
// database opening removes the demo and start-up seeds it again, so it is rebuilt exactly as
// listed here on every start. Constant data: any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace store {

inline constexpr std::string_view kDemoSessionId = "demo";
inline constexpr std::string_view kDemoSessionTitle = "Korvi — how it works";

struct DemoAtom {
  std::string_view id;
  std::string_view title;
  std::string_view body;
  std::optional<std::string_view> parent_id;
  int depth = 0;
  double x = 0;
  double y = 0;
};

// In insertion order: the root first.
std::span<const DemoAtom> demoAtoms();

}  // namespace store
