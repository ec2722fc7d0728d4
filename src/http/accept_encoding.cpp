#include "http/accept_encoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// A weight in thousandths, as q-values have at most three decimals; kUnnamed when the list
/// does not name the coding.
using Weight = int;
constexpr Weight kUnnamed = -1;
constexpr Weight kFullWeight = 1000;

/// The weights the list gives, per coding and to "*".
struct ListWeights {
  std::array<Weight, kCodingCount> named{kUnnamed, kUnnamed, kUnnamed, kUnnamed};
  Weight star = kUnnamed;
};

/// Whether `c` may be part of a token (RFC 9110 §5.6.2).
constexpr bool IsTokenByte(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDecimalDigit(c)) return true;
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return kMarks.find(c) != std::string_view::npos;
}

/// The weight a qvalue spells: "0" to "1" with up to three decimals ("0", "0.5", "1.000"); nothing
/// for anything else, "1.5", ".5" and "0.1234" among them.
std::optional<Weight> ReadQValue(std::string_view text) noexcept {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  const bool one = text[0] == '1';
  text.remove_prefix(1);
  if (text.empty()) return one ? kFullWeight : 0;
  if (text[0] != '.' || text.size() > 4) return std::nullopt;
  text.remove_prefix(1);
  Weight thousandths = 0;
  Weight scale = 100;
  for (const char c : text) {
    if (!IsDecimalDigit(c)) return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  if (one) return thousandths == 0 ? std::optional<Weight>(kFullWeight) : std::nullopt;
  return thousandths;
}

/// The weight of an element whose coding token is followed by `rest`: full without parameters,
/// the q-value of one "; q=..." parameter; nothing when `rest` is anything else.
std::optional<Weight> ReadElementWeight(std::string_view rest) noexcept {
  rest = TrimBlanksAndTabs(rest);
  if (rest.empty()) return kFullWeight;
  if (rest[0] != ';') return std::nullopt;
  rest = TrimBlanksAndTabs(rest.substr(1));
  if (rest.size() < 2 || (rest[0] != 'q' && rest[0] != 'Q') || rest[1] != '=') return std::nullopt;
  return ReadQValue(rest.substr(2));
}

/// Lowers `slot` to `weight`, or sets it when the list had not named it yet.
void Note(Weight& slot, Weight weight) noexcept {
  slot = slot == kUnnamed ? weight : std::min(slot, weight);
}

/// Adds what one list element says to `weights`; an element it cannot read adds nothing.
void ReadElement(std::string_view element, ListWeights& weights) noexcept {
  std::size_t tokenEnd = 0;
  while (tokenEnd < element.size() && IsTokenByte(element[tokenEnd])) ++tokenEnd;
  if (tokenEnd == 0) return;
  const std::string_view token = element.substr(0, tokenEnd);
  const std::optional<Weight> weight = ReadElementWeight(element.substr(tokenEnd));
  if (!weight) return;
  if (token == "*") {
    Note(weights.star, *weight);
  } else if (EqualsIgnoringCase(token, "x-gzip")) {
    Note(weights.named[CodingIndex(ContentCoding::Gzip)], *weight);
  } else {
    for (const ContentCoding coding : {ContentCoding::Brotli, ContentCoding::Zstd,
                                       ContentCoding::Gzip, ContentCoding::Identity}) {
      if (EqualsIgnoringCase(token, CodingToken(coding))) {
        Note(weights.named[CodingIndex(coding)], *weight);
        return;
      }
    }
  }
}

/// Adds every element of the comma-separated `value` to `weights`; empty elements count for
/// nothing, as the list rule allows them.
void ReadList(std::string_view value, ListWeights& weights) noexcept {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view element = TrimBlanksAndTabs(value.substr(0, comma));
    if (!element.empty()) ReadElement(element, weights);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

/// How much the client wants `coding`: a named weight, else the weight of "*", else (identity
/// only) just above nothing. Below zero when refused.
Weight Acceptance(const ListWeights& weights, ContentCoding coding) noexcept {
  Weight weight = weights.named[CodingIndex(coding)];
  if (weight == kUnnamed) weight = weights.star;
  if (weight == kUnnamed) return coding == ContentCoding::Identity ? 0 : -1;
  // A named weight of 0 refuses; any other counts from 1 up, above the unnamed identity.
  return weight == 0 ? -1 : weight;
}

}  // namespace

CodingChoice ChooseCoding(std::span<const std::string_view> fields, CodingSet available) noexcept {
  CodingChoice choice;
  choice.fieldPresent = !fields.empty();
  if (fields.empty()) return choice;
  ListWeights weights;
  for (const std::string_view value : fields) ReadList(value, weights);

  // In the order of preference, so a tie goes to the coding found first; identity comes last.
  Weight best = -1;
  for (const ContentCoding coding : kCompressedCodings) {
    if (!available.Has(coding)) continue;
    const Weight weight = Acceptance(weights, coding);
    if (weight > best) {
      best = weight;
      choice.coding = coding;
    }
  }
  const Weight identity = Acceptance(weights, ContentCoding::Identity);
  choice.identityRefused = identity < 0;
  if (identity > best) choice.coding = ContentCoding::Identity;
  return choice;
}

}  // namespace tallowmere
