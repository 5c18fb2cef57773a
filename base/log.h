// The diagnostic log: whole lines on standard error, never a file.
//
// Two kinds of line: failures inside the interface layer, "{label} {error}" with the
// label naming the tag and operation ("[korvi:db] saveAtoms"), and host diagnostics,
// "[korvi] {message}". Any thread may log; a line is never interleaved with another.
// Nothing that holds a provider key, a token or a request body may be passed here; and
// since a line can quote text from outside (a provider's error reply that repeats the key
// it was sent), every known secret value is masked in every line as a last guard.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace base {

void logLine(std::string_view line);
void logFailure(std::string_view label, std::string_view error);
void hostLog(std::string_view message);

// Registers a secret value (a provider key once loaded or typed, the extract token): from
// now on every occurrence of it in a logged line is written as kMaskedSecret. Values are
// kept for the rest of the run (an old key may still be quoted by a late reply); an empty
// value is ignored. Any thread.
inline constexpr std::string_view kMaskedSecret = "[hidden]";
void maskInLog(std::string_view secret);

// `text` with every registered secret masked, as logLine() writes it. Any thread.
std::string maskSecrets(std::string_view text);

// The failure text of an exception: what() for standard exceptions, "unknown error" else.
std::string describe(const std::exception_ptr& error);

// Tests capture log lines here instead of standard error; an empty function restores it.
void setLogSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace base
