// The model-free noise filter: drops filler paragraphs (a lone "Sure!", a closing offer of
// more help, calls to like and subscribe) and a closing filler sentence, in English and
// Italian, before a text is parsed.
//
// Pure; any thread. The patterns are compiled once and shared (see base/regex.h).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace model {

// Whole filler paragraphs, tested case-insensitively against the trimmed paragraph. A
// pattern anchored at both ends must cover the paragraph, the others only its beginning.
inline constexpr std::array<std::string_view, 13> noiseParagraphPatterns = {
    R"(^(sure|certainly|of course|absolutely|happy to help|great question|glad you asked|no problem)[!,.]?\s*$)",
    R"(^(let me know if (you have|there are) (any |more )?questions?)[.!]?\s*$)",
    R"(^(feel free to (reach out|ask|contact( me)?|get in touch))[.!]?\s*$)",
    R"(^(i hope (this|that) (was |is )?(helpful|useful|clear|what you (were |were looking for|needed)))[.!]?\s*$)",
    R"(^(does this (make sense|help|answer your question))[?.!]?\s*$)",
    R"(^(if (you found|you('ve)? enjoyed|you liked) this (article|post|content|helpful)))",
    R"(^(don't forget to (like|share|subscribe)|like and subscribe|share this (article|post|content)))",
    R"(^(leave a comment (below|down below)|let me know in the comments?))",
    R"(^(subscribe (to|for) (my|the|our)|follow (me|us) on|check out my (blog|channel|newsletter)))",
    R"(^(hit the (bell|notification)|click the (like|subscribe)))",
    R"(^(certo|certamente|assolutamente|con piacere|figurati)[!,.]?\s*$)",
    R"(^(fammi sapere se hai (altre |qualche )?domande?)[.!]?\s*$)",
    R"(^(spero (che questo|di essere stato) (ti )?(sia stato |abbia |sia )?(utile|chiaro|d'aiuto))[.!]?\s*$)",
};

// Closing filler at the end of the last paragraph, removed case-insensitively in order.
inline constexpr std::array<std::string_view, 6> noiseTailPatterns = {
    R"(\s+let me know if (you have|there are) (any |more )?questions?\.?\s*$)",
    R"(\s+feel free to (reach out|ask|contact( me)?|get in touch)\.?\s*$)",
    R"(\s+i hope (this|that) (was |is )?(helpful|useful|clear)\.?\s*$)",
    R"(\s+does this (make sense|help)\??\s*$)",
    R"(\s+let me know in the comments?\.?\s*$)",
    R"(\s+fammi sapere se hai (altre |qualche )?domande?\.?\s*$)",
};

// The text cut into paragraphs at runs of two or more line feeds, without blank and filler
// paragraphs and without closing filler, joined by blank lines and trimmed.
std::string filterNoiseHeuristic(std::string_view text);

}  // namespace model
