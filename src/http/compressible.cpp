/*
 * Judges a media type by its text alone: parameters are cut off, the rest is split at the slash,
 * and broad rules are tried before exact names.
 */
#include "http/compressible.h"

#include <cstddef>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// Whether `text` ends with `suffix`, ASCII letters compared without regard to case.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) noexcept {
  // Tested first: for a text shorter than the suffix the subtraction would wrap and substr would
  // throw inside a noexcept function.
  return text.size() >= suffix.size() &&
         EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool CompressibleType(std::string_view contentType) noexcept {
  const std::string_view mediaType =
      TrimBlanksAndTabs(contentType.substr(0, contentType.find(';')));
  const std::size_t slash = mediaType.find('/');
  // Both halves must be non-empty, so "/json" and "text/" are refused.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == mediaType.size()) {
    return false;
  }
  const std::string_view type = mediaType.substr(0, slash);
  const std::string_view subtype = mediaType.substr(slash + 1);
  if (EqualsIgnoringCase(type, "text")) return true;
  // Structured syntax suffixes (RFC 6839): image/svg+xml, application/ld+json, rss, atom.
  if (EndsWithIgnoringCase(subtype, "+json") || EndsWithIgnoringCase(subtype, "+xml")) return true;
  // The suffixes were tested before this, so image/svg+xml passes while image/xml does not.
  if (!EqualsIgnoringCase(type, "application")) return false;
  for (const std::string_view known : {"javascript", "x-javascript", "ecmascript", "json", "xml",
                                       "wasm"}) {
    if (EqualsIgnoringCase(subtype, known)) return true;
  }
  return false;
}

}  // namespace tallowmere
