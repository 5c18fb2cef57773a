// The page-to-atoms pipeline: one whole text (a chat answer, a web page, a file) becomes the
// first atoms of a session, a root atom holding the text and one child per top-level section.
//
// The parser is chosen by the setting parserMode: "ai" cuts Markdown headings, "syntactic"
// uses the structure of the detected kind (HTML headings, chat turns, Markdown headings),
// "semantic" asks the parse model for top-level sections, and "manual" (or anything else)
// makes no sections. Filler is removed first unless noise is included: the heuristic filter
// always, the model filter too when accurateNoise is on. Deeper levels are not parsed here.
//
// Never fails: a failed or empty model reply leaves the text as it was or the root
// unstructured, and the text always ends up in the root's raw_content.
//
// Ownership: the Pipeline borrows the live settings record and the parse-model calls, which
// must outlive it and every task it returns. Interface thread only; the parsing itself runs
// on the worker pool while the task waits for it.
#pragma once

#include <string>
#include <vector>

#include "base/task.h"
#include "model/parse_model.h"
#include "model/settings.h"
#include "model/types.h"

namespace model {

class Pipeline {
 public:
  Pipeline(const Settings& settings, ParseModel& parseModel)
      : settings_(settings), parseModel_(parseModel) {}

  // The root first (depth 0, no parent, children_parsed or unstructured), then the sections
  // in the order of the text. No atom is noise and none has a position. The settings are
  // read once, when the call starts.
  base::Task<std::vector<Atom>> pageToAtoms(std::string text, std::string sessionId,
                                            std::string fallbackTitle, bool includeNoise);

 private:
  const Settings& settings_;
  ParseModel& parseModel_;
};

}  // namespace model
