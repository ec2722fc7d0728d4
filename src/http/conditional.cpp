#include "http/conditional.h"

#include <charconv>
#include <optional>

#include "generics/http_date.h"
#include "http/byte_range.h"

namespace tallowmere {

namespace {

/// Whether `c` is optional white space in a field value.
constexpr bool IsSpace(char c) noexcept { return c == ' ' || c == '\t'; }

/// `text` without white space at either end.
std::string_view Trimmed(std::string_view text) noexcept {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

/// `etag` without a weak prefix.
std::string_view Opaque(std::string_view etag) noexcept {
  return etag.starts_with("W/") ? etag.substr(2) : etag;
}

/// Appends `value` in lower-case hexadecimal.
void AppendHex(std::string& out, uint64_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  out.append(digits, end);
}

}  // namespace

FileValidators ValidatorsOf(const FileIdentity& identity) {
  FileValidators validators;
  // Unsigned arithmetic: a time before 1970 wraps to a tag of its own instead of overflowing.
  const uint64_t nanoseconds = static_cast<uint64_t>(identity.mtimeSec) * 1000000000u +
                               static_cast<uint64_t>(identity.mtimeNsec);
  validators.etag.reserve(48);
  validators.etag.push_back('"');
  AppendHex(validators.etag, identity.device);
  validators.etag.push_back('-');
  AppendHex(validators.etag, identity.inode);
  validators.etag.push_back('-');
  AppendHex(validators.etag, static_cast<uint64_t>(identity.size));
  validators.etag.push_back('-');
  AppendHex(validators.etag, nanoseconds);
  validators.etag.push_back('"');
  validators.modifiedSeconds = WritableMoment(identity.mtimeSec);
  validators.lastModified = HttpDate(validators.modifiedSeconds);
  return validators;
}

bool NoneMatchNames(std::string_view list, std::string_view etag) noexcept {
  if (Trimmed(list) == "*") return true;
  const std::string_view wanted = Opaque(etag);
  std::size_t at = 0;
  while (at < list.size()) {
    // One member: white space, an optional W/, a quoted tag; anything else up to the next comma
    // spoils only that member.
    while (at < list.size() && (IsSpace(list[at]) || list[at] == ',')) ++at;
    if (list.substr(at, 2) == "W/") at += 2;
    if (at < list.size() && list[at] == '"') {
      const std::size_t close = list.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      if (list.substr(at, close + 1 - at) == wanted) return true;
      at = close + 1;
    }
    while (at < list.size() && list[at] != ',') ++at;
  }
  return false;
}

bool IfRangeHolds(std::string_view value, const FileValidators& validators) {
  value = Trimmed(value);
  // An entity tag compares strongly: a weak one never holds.
  if (value.starts_with("W/")) return false;
  if (value.starts_with("\"")) return value == validators.etag;
  const std::optional<int64_t> date = ParseHttpDate(value);
  return date && *date == validators.modifiedSeconds;
}

FilePlan PlanFileAnswer(const FileConditions& request, const FileValidators& validators,
                        int64_t length) {
  if (!request.ifNoneMatch.empty()) {
    if (NoneMatchNames(request.ifNoneMatch, validators.etag)) return {FilePlan::NotModified};
  } else if (!request.ifModifiedSince.empty()) {
    const std::optional<int64_t> since = ParseHttpDate(request.ifModifiedSince);
    if (since && validators.modifiedSeconds <= *since) return {FilePlan::NotModified};
  }
  const ByteRange range = ParseByteRange(request.range, length);
  if (range.kind == ByteRange::Whole) return {FilePlan::Whole};
  if (!request.ifRange.empty() && !IfRangeHolds(request.ifRange, validators)) {
    return {FilePlan::Whole};
  }
  if (range.kind == ByteRange::Unsatisfiable) return {FilePlan::Unsatisfiable};
  return {FilePlan::Partial, range.first, range.last};
}

}  // namespace tallowmere
