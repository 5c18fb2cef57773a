// A fake model provider for tests: platform's scripted HTTP server on 127.0.0.1 with the
// four provider origins pointing at it, and builders of the services' success replies.
// Thread rules as in platform/http_server_testing.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider_hosts.h"
#include "model/provider_wire.h"
#include "platform/http_server_testing.h"

namespace model {

using platform::CappedTimeoutHttp;
using platform::RecordedRequest;
using platform::refusedOrigin;
using platform::ScriptedReply;
using platform::TimeoutRecordingHttp;

class ProviderServer : public platform::ScriptedHttpServer {
 public:
  // All four provider origins pointing at this server.
  ProviderHosts hosts() const;
};

// Success replies in each service's format.
ScriptedReply claudeTextReply(std::string_view text, std::int64_t inputTokens,
                              std::int64_t outputTokens);
ScriptedReply completionReply(std::string_view text, std::int64_t promptTokens,
                              std::int64_t completionTokens);
ScriptedReply geminiTextReply(std::string_view text, std::int64_t promptTokens,
                              std::int64_t candidatesTokens);

// Retry timing that records every wait and returns at once, with a fixed random factor
// and clock. `waits` must outlive the timing.
RetryTiming recordingTiming(std::vector<std::chrono::milliseconds>& waits,
                            double randomFactor = 1.0, std::int64_t nowMs = 0);

}  // namespace model
