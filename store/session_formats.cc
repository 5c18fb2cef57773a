/*
 * Ties each session format to its name, its file extensions and the code that writes or reads it,
 * and runs the two dialog flows on top. An export goes from the format to a proposed name and a
 * single filter, then to the text and the file. An import goes the other way, from the chosen path
 * to a format and then to its reader. In the switches the session file is the case that breaks out
 * to the final return, so it doubles as the fallback.
 */
#include "store/session_formats.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "store/markdown_outline.h"

namespace store {
namespace {

// Both lookups search this one table, so name and format cannot disagree between the two
// directions.
constexpr std::pair<SessionFormat, std::string_view> kNames[] = {
    {SessionFormat::kKorvi, "korvi"},
    {SessionFormat::kCanvas, "canvas"},
    {SessionFormat::kMarkdown, "markdown"},
};

constexpr std::string_view kSessionFileSuffix = ".korvi.json";

// The size check must come first: with a shorter text, the iterator computed from its end would
// lie before its beginning.
bool endsWithCaseless(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      // The casts matter for bytes above 127, such as UTF-8 in a path: tolower is
                      // undefined for negative values other than EOF.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

std::string_view formatName(SessionFormat format) {
  for (const auto& [known, name] : kNames) {
    if (known == format) return name;
  }
  return {};
}

std::optional<SessionFormat> formatNamed(std::string_view name) {
  for (const auto& [format, known] : kNames) {
    if (known == name) return format;
  }
  return std::nullopt;
}

SessionFormat formatForPath(std::string_view path) {
  if (endsWithCaseless(path, ".canvas")) return SessionFormat::kCanvas;
  if (endsWithCaseless(path, ".md") || endsWithCaseless(path, ".markdown")) {
    return SessionFormat::kMarkdown;
  }
  return SessionFormat::kKorvi;
}

base::FileFilter formatFilter(SessionFormat format) {
  switch (format) {
    case SessionFormat::kCanvas:
      return canvasFileFilter();
    case SessionFormat::kMarkdown:
      return markdownFileFilter();
    case SessionFormat::kKorvi:
      break;
  }
  return sessionFileFilter();
}

std::string proposedFileName(std::string_view title, SessionFormat format) {
  std::string name = proposedFileName(title);
  if (format == SessionFormat::kKorvi) return name;
  // Relies on the one-argument overload ending its name in the suffix. "plan__q3.korvi.json" has
  // 19 characters and the suffix 11, which leaves the 8 of "plan__q3".
  name.resize(name.size() - kSessionFileSuffix.size());
  return name + "." + formatFilter(format).extensions.front();
}

std::string exportText(SessionFormat format, const SessionExport& data) {
  switch (format) {
    case SessionFormat::kCanvas: {
      CanvasGeometry geometry;
      // The geometry only points into `data`, which outlives this call.
      geometry.positions = &data.positions;
      geometry.cardHeights = &data.cardHeights;
      geometry.previewDescription = data.previewDescription;
      return serializeCanvasFile(data.session, data.atoms, data.links, geometry);
    }
    case SessionFormat::kMarkdown:
      return markdownOutline(data.atoms, data.links, data.includeNoise);
    case SessionFormat::kKorvi:
      break;
  }
  return serializeSessionFile(data.session, data.atoms, data.links, data.emptyColumns);
}

ImportedSession readSessionText(SessionFormat format, std::string_view bytes,
                                std::string_view fallbackTitle) {
  switch (format) {
    case SessionFormat::kCanvas: {
      CanvasImport canvas = readCanvasFile(bytes, fallbackTitle);
      return {std::move(canvas.file), std::move(canvas.notes)};
    }
    case SessionFormat::kMarkdown:
      throw UnreadableFormatError(
          "A Markdown outline cannot be imported: import a session file (.korvi.json) or a "
          "canvas (.canvas)");
    case SessionFormat::kKorvi:
      break;
  }
  return {readSessionFile(bytes), {}};
}

// `data` is taken by value so that the coroutine owns it while the dialog is open; `dialogs` and
// `files` are references and must outlive the task.
base::Task<void> exportSessionTo(base::Dialogs& dialogs, base::Files& files, SessionExport data,
                                 SessionFormat format) {
  base::SaveDialogOptions options;
  options.defaultPath = proposedFileName(data.session.title, format);
  options.filters = {formatFilter(format)};
  std::optional<std::string> path = co_await dialogs.save(std::move(options));
  if (!path) co_return;
  std::string text = exportText(format, data);
  co_await files.writeTextFile(std::move(*path), std::move(text));
}

base::Task<std::optional<ImportedSession>> importSessionFrom(base::Dialogs& dialogs,
                                                             base::Files& files) {
  base::OpenDialogOptions options;
  options.filters = {sessionFileFilter(), canvasFileFilter()};
  options.multiple = false;
  std::optional<std::string> path = co_await dialogs.open(std::move(options));
  if (!path) co_return std::nullopt;
  const SessionFormat format = formatForPath(*path);
  // Format and title are taken before the path is moved into the read below.
  const std::string title = std::filesystem::path(*path).stem().string();
  std::string bytes = co_await files.readTextFile(std::move(*path));
  co_return readSessionText(format, bytes, title);
}

}  // namespace store
