/*
 * Checks which origins may receive a provider key and how environment overrides reach a
 * ProviderHosts value. The first test runs isSafeKeyOrigin over look-alike hosts; the second sets
 * the variables, reads them through fromEnvironment and captures the log to see which override was
 * refused.
 */
#include "model/provider_hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"

namespace model {
namespace {

TEST(ProviderHostsTest, KeysGoOnlyToHttpsOrLoopback) {
  // In the rows with an @, the loopback address is only the user-info part and gateway.example is
  // the real host; the 127.0.0.1.gateway.example row catches a mere prefix comparison.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://gateway.example", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost", true},
      {"http://[::1]:9000", true},
      {"http://gateway.example", false},
      {"http://127.0.0.1@gateway.example", false},
      {"http://127.0.0.1.gateway.example", false},
      {"http://[::1]@gateway.example", false},
      {"ftp://127.0.0.1", false},
  };
  for (const auto& [origin, safe] : cases) EXPECT_EQ(isSafeKeyOrigin(origin), safe) << origin;
}

TEST(ProviderHostsTest, EnvironmentOverridesTheDefaults) {
  std::vector<std::string> logged;
  base::setLogSinkForTesting([&](std::string_view line) { logged.emplace_back(line); });
  setenv("KORVI_ANTHROPIC_ORIGIN", "http://127.0.0.1:4000/", 1);
  setenv("KORVI_OPENAI_ORIGIN", "http://gateway.example", 1);  // would send the key in clear
  setenv("KORVI_OLLAMA_ORIGIN", "http://ollama-box:11434", 1);
  unsetenv("KORVI_GEMINI_ORIGIN");
  ProviderHosts hosts = ProviderHosts::fromEnvironment();
  // The environment belongs to the whole process, so it is cleared before a failing ASSERT can
  // leave the test.
  unsetenv("KORVI_ANTHROPIC_ORIGIN");
  unsetenv("KORVI_OPENAI_ORIGIN");
  unsetenv("KORVI_OLLAMA_ORIGIN");
  base::setLogSinkForTesting({});

  EXPECT_EQ(hosts.anthropic, "http://127.0.0.1:4000");
  EXPECT_EQ(hosts.openai, "https://api.openai.com");
  EXPECT_EQ(hosts.gemini, "https://generativelanguage.googleapis.com");
  EXPECT_EQ(hosts.ollama, "http://ollama-box:11434");
  // One line only: the plain http Ollama host is accepted without a report.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("KORVI_OPENAI_ORIGIN"), std::string::npos);
  EXPECT_EQ(ProviderHosts{}.ollama, "http://127.0.0.1:11434");
}

}  // namespace
}  // namespace model
