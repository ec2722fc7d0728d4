// Fuzzes the coding choice: whatever the Accept-Encoding fields, it never fails, chooses only a
// coding the answer has (or identity), never one a field refuses with q=0, and reads case the
// same in either form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/ascii_bytes.h"
#include "http/accept_encoding.h"

namespace {

using tallowmere::CodingChoice;
using tallowmere::CodingSet;
using tallowmere::ContentCoding;

/// Whether both choices are the same in every part.
bool Same(const CodingChoice& a, const CodingChoice& b) {
  return a.coding == b.coding && a.identityRefused == b.identityRefused &&
         a.fieldPresent == b.fieldPresent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the available codings (bits 1 to 3) and the coding a last field
  // refuses (bits 4 and 5); the rest is the field values, one per line.
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  CodingSet available;
  for (const ContentCoding coding : tallowmere::kCompressedCodings) {
    if (control & (1u << tallowmere::CodingIndex(coding))) available.Add(coding);
  }
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  const CodingChoice choice = tallowmere::ChooseCoding(fields, available);
  FUZZ_CHECK(choice.fieldPresent, "fields were there");
  FUZZ_CHECK(choice.coding == ContentCoding::Identity || available.Has(choice.coding),
             "a coding the answer does not have");

  // Case does not count: the same fields in capitals choose the same.
  std::vector<std::string> upper;
  for (const std::string_view field : fields) upper.push_back(tallowmere::UpperAscii(field));
  const std::vector<std::string_view> upperViews(upper.begin(), upper.end());
  FUZZ_CHECK(Same(tallowmere::ChooseCoding(upperViews, available), choice),
             "capitals choose otherwise");

  // A field that refuses one coding: that coding is never chosen, whatever came before.
  const auto refused = static_cast<ContentCoding>((control >> 4) & 3u);
  const std::string refusal = std::string(tallowmere::CodingToken(refused)) + ";q=0";
  std::vector<std::string_view> withRefusal = fields;
  withRefusal.push_back(refusal);
  const CodingChoice afterRefusal = tallowmere::ChooseCoding(withRefusal, available);
  if (refused == ContentCoding::Identity) {
    FUZZ_CHECK(afterRefusal.identityRefused, "identity;q=0 not told");
  } else {
    FUZZ_CHECK(afterRefusal.coding != refused, "a coding refused with q=0 was chosen");
  }
  return 0;
}
