// Random bytes from the operating system (getrandom) and the identifiers built on them.
// Thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace base {

// Fills `out`; throws std::runtime_error with the system's text when the OS cannot.
void randomBytes(std::span<std::byte> out);

// A version-4 UUID, lower-case and hyphenated: "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx".
std::string newUuid();

}  // namespace base
