#include "http/conditional.h"

#include <array>
#include <optional>

#include "platform/ascii_bytes.h"
#include "http/http_date.h"
#include "http/byte_range.h"
#include "http/coded_etag.h"

namespace tallowmere {

namespace {

/// `etag` without a weak prefix.
std::string_view Opaque(std::string_view etag) noexcept {
  return etag.starts_with("W/") ? etag.substr(2) : etag;
}

/// Writes `value` in lower-case hexadecimal at `out`, without leading zeros; where it ends.
/// Two digits a step, from a table: every file answer writes four of these.
char* PutHex(char* out, uint64_t value) noexcept {
  static constexpr auto kPairs = [] {
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
      pairs[static_cast<std::size_t>(2 * i)] = kLowerHexDigits[i >> 4];
      pairs[static_cast<std::size_t>(2 * i + 1)] = kLowerHexDigits[i & 0xF];
    }
    return pairs;
  }();
  const int digits = value == 0 ? 1 : (64 - __builtin_clzll(value) + 3) / 4;
  int at = digits;
  for (; at >= 2; at -= 2, value >>= 8) {
    const std::size_t pair = 2 * static_cast<std::size_t>(value & 0xFF);
    out[at - 2] = kPairs[pair];
    out[at - 1] = kPairs[pair + 1];
  }
  if (at == 1) out[0] = kPairs[2 * static_cast<std::size_t>(value & 0xF) + 1];
  return out + digits;
}

}  // namespace

FileValidators::FileValidators(const FileVersion& identity, ContentCoding coding) noexcept {
  // Unsigned arithmetic: a time before 1970 wraps to a tag of its own instead of overflowing.
  const uint64_t nanoseconds = static_cast<uint64_t>(identity.mtimeSec) * 1000000000u +
                               static_cast<uint64_t>(identity.mtimeNsec);
  char* out = etag_;
  *out++ = '"';
  out = PutHex(out, identity.device);
  *out++ = '-';
  out = PutHex(out, identity.inode);
  *out++ = '-';
  out = PutHex(out, static_cast<uint64_t>(identity.size));
  *out++ = '-';
  out = PutHex(out, nanoseconds);
  const std::string_view ending = CodedEtagEnding(coding);
  for (const char c : ending) *out++ = c;
  *out++ = '"';
  etagLength_ = static_cast<std::size_t>(out - etag_);
  // The date is what the head says, so comparisons use the same clamped moment.
  modifiedSeconds_ = WritableMoment(identity.mtimeSec);
  WriteHttpDate(modifiedSeconds_, date_);
}

bool NoneMatchNames(std::string_view list, std::string_view etag) noexcept {
  if (TrimBlanksAndTabs(list) == "*") return true;
  const std::string_view wanted = Opaque(etag);
  std::size_t at = 0;
  while (at < list.size()) {
    // One member: white space, an optional W/, a quoted tag; anything else up to the next comma
    // spoils only that member.
    while (at < list.size() && (IsBlankOrTab(list[at]) || list[at] == ',')) ++at;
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
  value = TrimBlanksAndTabs(value);
  // An entity tag compares strongly: a weak one never holds.
  if (value.starts_with("W/")) return false;
  if (value.starts_with("\"")) return value == validators.Etag();
  const std::optional<int64_t> date = ParseHttpDate(value);
  return date && *date == validators.ModifiedSeconds();
}

FilePlan PlanFileAnswer(const FileConditions& request, const FileValidators& validators,
                        int64_t length) {
  if (!request.ifNoneMatch.empty()) {
    if (NoneMatchNames(request.ifNoneMatch, validators.Etag())) return {FilePlan::NotModified};
  } else if (!request.ifModifiedSince.empty()) {
    const std::optional<int64_t> since = ParseHttpDate(request.ifModifiedSince);
    if (since && validators.ModifiedSeconds() <= *since) return {FilePlan::NotModified};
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
