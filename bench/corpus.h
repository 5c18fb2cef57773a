// The shared corpora as the benchmarks read them: every page (`pages/*.html`) and the
// "output" of every chat answer (`answers/*.jsonl`), in file order; and the page-to-atoms
// pipeline wired to run with no model and no preference file; filler text for atoms.
// Header only: each benchmark is a program of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/preferences.h"
#include "model/parse_model.h"
#include "model/pipeline.h"
#include "model/provider_hosts.h"
#include "model/settings.h"
#include "model/usage.h"
#include "platform/http_client.h"

namespace bench {

// `bytes` of lower-case words, different for each `seed`: stand-in text for atoms.
inline std::string fillerText(std::size_t bytes, std::size_t seed) {
  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += static_cast<char>('a' + (seed + i) % 26);
    if (i % 7 == 6) out += ' ';
  }
  out.resize(bytes);
  return out;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// $KORVI_CORPUS, else ../shared/corpus beside the source tree.
inline std::filesystem::path defaultCorpusDir() {
  if (const char* env = std::getenv("KORVI_CORPUS")) return env;
  return std::filesystem::path(KORVI_SOURCE_DIR) / ".." / "shared" / "corpus";
}

inline std::vector<std::filesystem::path> sortedFiles(const std::filesystem::path& dir,
                                                      std::string_view extension) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == extension) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline std::vector<std::string> loadPages(const std::filesystem::path& corpus) {
  std::vector<std::string> pages;
  for (const auto& path : sortedFiles(corpus / "pages", ".html")) pages.push_back(readFile(path));
  return pages;
}

inline std::vector<std::string> loadAnswers(const std::filesystem::path& corpus) {
  std::vector<std::string> answers;
  for (const auto& path : sortedFiles(corpus / "answers", ".jsonl")) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      auto record = base::Json::parse(line, nullptr, false);
      if (record.is_object() && record.contains("output") && record["output"].is_string()) {
        answers.push_back(record["output"].get<std::string>());
      }
    }
  }
  return answers;
}

inline std::size_t totalBytes(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  return bytes;
}

class NoPreferences : public base::Preferences {
 public:
  std::optional<std::string> getItem(std::string_view) const override { return std::nullopt; }
  void setItem(std::string_view, std::string) override {}
  void removeItem(std::string_view) override {}
};

// The pipeline with its settings, for the modes that call no model ("syntactic", "ai") and
// with noise included: no request is ever made.
struct OfflinePipeline {
  model::Settings settings;
  model::ProviderKeys keys;
  model::ProviderHosts hosts;
  platform::CurlHttp http;
  NoPreferences preferences;
  model::UsageStore usage{preferences};
  model::ParseModel parseModel{model::ProviderContext{http, settings, keys, hosts}, usage};
  model::Pipeline pipeline{settings, parseModel};
};

}  // namespace bench
