/*
 * Keeps two sets of token counters in step. Construction loads the all-time set from a JSON record
 * in the preferences, while the set for this start begins at zero. The two add calls pick their
 * counters by member pointer and share one routine that raises both sets, then persists.
 * Persisting writes the all-time set alone and notifies last, so the new record is handed to the
 * preferences before subscribers run.
 */
#include "model/usage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/json.h"

namespace model {
namespace {

std::int64_t countField(const base::Json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) {
    // A value above the signed maximum gives 0, since 18446744073709551615 would otherwise turn
    // into -1.
    auto value = it->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(value)
               : 0;
  }
  if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
  double value = it->get<double>();
  // Whole numbers in floating form pass: 12.0 gives 12, 2.5 gives 0. The upper bound lies below
  // 2^53, so the double is still exact and the cast in range.
  if (!std::isfinite(value) || value < 0 || value != std::floor(value) || value > 9.0e15) return 0;
  return static_cast<std::int64_t>(value);
}

}  // namespace

UsageStore::UsageStore(base::Preferences& preferences) : preferences_(preferences) {
  auto stored = preferences_.getItem(USAGE_KEY);
  if (!stored || stored->empty()) return;
  auto record = base::parseWholeJson(*stored);
  if (!record.is_object()) return;
  lifetime_ = {countField(record, "chatInput"), countField(record, "chatOutput"),
               countField(record, "parserInput"), countField(record, "parserOutput")};
}

void UsageStore::addChatUsage(std::int64_t inputTokens, std::int64_t outputTokens) {
  thread_.check("addChatUsage");
  add(&UsageCounters::chatInput, inputTokens, &UsageCounters::chatOutput, outputTokens);
}

void UsageStore::addParserUsage(std::int64_t inputTokens, std::int64_t outputTokens) {
  thread_.check("addParserUsage");
  add(&UsageCounters::parserInput, inputTokens, &UsageCounters::parserOutput, outputTokens);
}

void UsageStore::add(Counter input, std::int64_t inputTokens, Counter output,
                     std::int64_t outputTokens) {
  for (UsageCounters* counters : {&lifetime_, &sinceStart_}) {
    counters->*input += inputTokens;
    counters->*output += outputTokens;
  }
  persist();
}

void UsageStore::resetLifetime() {
  thread_.check("resetLifetime");
  lifetime_ = {};
  sinceStart_ = {};
  persist();
}

void UsageStore::persist() {
  base::OrderedJson record;
  record["chatInput"] = lifetime_.chatInput;
  record["chatOutput"] = lifetime_.chatOutput;
  record["parserInput"] = lifetime_.parserInput;
  record["parserOutput"] = lifetime_.parserOutput;
  preferences_.setItem(USAGE_KEY, record.dump());
  notify();
}

}  // namespace model
