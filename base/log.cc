/*
 * Masks registered secrets in log lines and writes them to standard error or to a test's sink.
 * logFailure() and hostLog() only put a line together; logLine() does the masking and the output
 * under one mutex. That mutex, the sink and the secret list are function-local statics, made at
 * first use.
 */
#include "base/log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace base {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by logMutex().
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> current;
  return current;
}

// Longest first, so a secret that holds another is masked whole. Guarded by logMutex().
std::vector<std::string>& secrets() {
  static std::vector<std::string> values;
  return values;
}

// The caller holds logMutex(), which is not recursive, so this must not lock it again.
std::string maskLocked(std::string_view text) {
  std::string masked(text);
  for (const auto& secret : secrets()) {
    // The search goes on behind the inserted mask; a secret such as "hid" would otherwise be found
    // inside "[hidden]" forever.
    for (auto at = masked.find(secret); at != std::string::npos;
         at = masked.find(secret, at + kMaskedSecret.size())) {
      masked.replace(at, secret.size(), kMaskedSecret);
    }
  }
  return masked;
}

}  // namespace

void maskInLog(std::string_view secret) {
  // An empty secret would match everywhere and keep maskLocked() inserting masks without end.
  if (secret.empty()) return;
  std::lock_guard lock(logMutex());
  auto& values = secrets();
  if (std::find(values.begin(), values.end(), secret) != values.end()) return;
  values.emplace_back(secret);
  std::stable_sort(values.begin(), values.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string maskSecrets(std::string_view text) {
  std::lock_guard lock(logMutex());
  return maskLocked(text);
}

void logLine(std::string_view line) {
  std::lock_guard lock(logMutex());
  std::string whole = maskLocked(line);
  if (sink()) {
    // Runs with the mutex held, so a sink that logs would deadlock. It gets the line without a
    // newline.
    sink()(whole);
    return;
  }
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

void logFailure(std::string_view label, std::string_view error) {
  std::string line(label);
  line.push_back(' ');
  line.append(error);
  logLine(line);
}

void hostLog(std::string_view message) {
  std::string line("[korvi] ");
  line.append(message);
  logLine(line);
}

std::string describe(const std::exception_ptr& error) {
  try {
    // A null pointer skips the rethrow and ends at "unknown error".
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

void setLogSinkForTesting(std::function<void(std::string_view)> newSink) {
  std::lock_guard lock(logMutex());
  sink() = std::move(newSink);
}

}  // namespace base
