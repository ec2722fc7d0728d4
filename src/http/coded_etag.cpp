/*
 * Builds a coding's entity tag by splicing a short ending into the plain one.
 */
#include "http/coded_etag.h"

namespace tallowmere {

// FileValidators reserves four bytes for this ending, which "-zst" fills, so a longer one could
// overrun its buffer.
std::string_view CodedEtagEnding(ContentCoding coding) noexcept {
  switch (coding) {
    case ContentCoding::Brotli: return "-br";
    case ContentCoding::Zstd: return "-zst";
    case ContentCoding::Gzip: return "-gz";
    case ContentCoding::Identity: break;
  }
  return "";
}

std::string CodedEtag(std::string_view tag, ContentCoding coding) {
  const std::string_view ending = CodedEtagEnding(coding);
  std::string coded;
  coded.reserve(tag.size() + ending.size());
  // The size check keeps a lone quote from counting as a closing one.
  const bool quoted = tag.size() >= 2 && tag.back() == '"';
  coded.append(quoted ? tag.substr(0, tag.size() - 1) : tag);
  coded.append(ending);
  if (quoted) coded.push_back('"');
  return coded;
}

}  // namespace tallowmere
