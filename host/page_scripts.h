// The scripts the web view runs in the built-in page before the page's own: the bridge
// client (holding this run's key), the event receiver and the external-links handler.
// Their hashes are what the content security policy admits besides 'self'.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// In injection order: bridge, events, external links.
std::vector<std::string> pageScripts(std::string_view bridgeKey);

// The CSP source expression admitting `script`: "'sha256-{base64 of its SHA-256}'".
std::string scriptHashSource(std::string_view script);

}  // namespace host
