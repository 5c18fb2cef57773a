// The diagnostic log: whole lines on standard error, never a file.
//
// Two kinds of line: failures inside the interface layer, "{label} {error}" with the
// label naming the tag and operation ("[korvi:db] saveAtoms"), and host diagnostics,
// "[korvi] {message}". Any thread may log; a line is never interleaved with another.
// Nothing that holds a provider key, a token or a request body may be passed here.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace base {

void logLine(std::string_view line);
void logFailure(std::string_view label, std::string_view error);
void hostLog(std::string_view message);

// The failure text of an exception: what() for standard exceptions, "unknown error" else.
std::string describe(const std::exception_ptr& error);

// Tests capture log lines here instead of standard error; an empty function restores it.
void setLogSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace base
