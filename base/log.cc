#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace base {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> current;
  return current;
}

}  // namespace

void logLine(std::string_view line) {
  std::lock_guard lock(logMutex());
  if (sink()) {
    sink()(line);
    return;
  }
  std::string whole(line);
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
