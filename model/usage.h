// The "usage" store: tokens reported by the models, chat and parser apart, all-time (kept
// under "korvi_usage" in the preferences) and since this start of the program (memory only).
// Every change is persisted at once and notifies subscribers once. Interface thread only
// (checked at every mutator).
// The preferences object must outlive the store.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/observable.h"
#include "base/preferences.h"
#include "base/thread_check.h"

namespace model {

inline constexpr std::string_view USAGE_KEY = "korvi_usage";

struct UsageCounters {
  std::int64_t chatInput = 0;
  std::int64_t chatOutput = 0;
  std::int64_t parserInput = 0;
  std::int64_t parserOutput = 0;

  std::int64_t total() const { return chatInput + chatOutput + parserInput + parserOutput; }
  bool operator==(const UsageCounters&) const = default;
};

class UsageStore : public base::Observable {
 public:
  // Reads the stored record; an absent or unreadable one counts as zeros, and so does a
  // field that is missing or not a non-negative whole number.
  explicit UsageStore(base::Preferences& preferences);

  const UsageCounters& lifetime() const { return lifetime_; }
  const UsageCounters& sinceStart() const { return sinceStart_; }

  std::int64_t lifetimeChatInput() const { return lifetime_.chatInput; }
  std::int64_t lifetimeChatOutput() const { return lifetime_.chatOutput; }
  std::int64_t lifetimeParserInput() const { return lifetime_.parserInput; }
  std::int64_t lifetimeParserOutput() const { return lifetime_.parserOutput; }
  std::int64_t sessionChatInput() const { return sinceStart_.chatInput; }
  std::int64_t sessionChatOutput() const { return sinceStart_.chatOutput; }
  std::int64_t sessionParserInput() const { return sinceStart_.parserInput; }
  std::int64_t sessionParserOutput() const { return sinceStart_.parserOutput; }
  std::int64_t sessionTotal() const { return sinceStart_.total(); }
  std::int64_t lifetimeTotal() const { return lifetime_.total(); }

  void addChatUsage(std::int64_t inputTokens, std::int64_t outputTokens);
  void addParserUsage(std::int64_t inputTokens, std::int64_t outputTokens);
  void resetLifetime();

 private:
  using Counter = std::int64_t UsageCounters::*;
  void add(Counter input, std::int64_t inputTokens, Counter output, std::int64_t outputTokens);
  void persist();

  base::Preferences& preferences_;
  UsageCounters lifetime_;
  UsageCounters sinceStart_;
  base::ThreadCheck thread_{"usage"};
};

}  // namespace model
