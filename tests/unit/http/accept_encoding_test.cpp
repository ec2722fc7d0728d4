// The coding choice over tables of Accept-Encoding values: weights, "*", refusals of identity,
// codings it does not know, several fields, case, blanks and malformed elements.

#include "http/accept_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/coding_print.h"

namespace tallowmere {
namespace {

constexpr ContentCoding I = ContentCoding::Identity;
constexpr ContentCoding B = ContentCoding::Brotli;
constexpr ContentCoding Z = ContentCoding::Zstd;
constexpr ContentCoding G = ContentCoding::Gzip;

const CodingSet kAll{B, Z, G};

struct ChoiceCase {
  std::vector<std::string_view> fields;
  CodingSet available;
  ContentCoding coding;
  bool identityRefused = false;
};

/// The choice for `fields` against `available`, as the request path would ask for it.
CodingChoice Choose(const std::vector<std::string_view>& fields, CodingSet available) {
  return ChooseCoding(fields, available);
}

TEST(ChooseCodingTest, TableOfFieldValues) {
  const ChoiceCase cases[] = {
      // Equal weights go br, zstd, gzip, identity; only what the answer has counts.
      {{"gzip, deflate, br, zstd"}, kAll, B},
      {{"gzip, deflate, br, zstd"}, {Z, G}, Z},
      {{"gzip, deflate, br, zstd"}, {G}, G},
      {{"gzip, deflate, br, zstd"}, {}, I},
      {{"gzip, zstd"}, {B}, I},
      {{"identity, gzip"}, kAll, G},
      // q-values.
      {{"br;q=0.5, gzip;q=0.8"}, kAll, G},
      {{"br;q=0.8, gzip;q=0.5"}, kAll, B},
      {{"br;q=0.001, gzip;q=0"}, kAll, B},
      {{"br;q=1.000, zstd;q=1"}, kAll, B},
      {{"br;q=0.9, zstd;q=0.95, gzip;q=0.951"}, kAll, G},
      {{"gzip;q=0.1"}, kAll, G},  // any accepted coding beats the identity it did not name
      {{"gzip;q=0.5, identity;q=0.6"}, kAll, I},
      {{"gzip;q=0.5, identity;q=0.5"}, kAll, G},
      {{"br;q=0"}, kAll, I},
      {{"gzip;q=0., br;q=0.000"}, kAll, I},
      {{"gzip;q=1."}, kAll, G},
      // "*": every coding not named, identity too.
      {{"*"}, kAll, B},
      {{"*"}, {G}, G},
      {{"br;q=0, *"}, kAll, Z},
      {{"*;q=0.5, gzip"}, kAll, G},
      {{"*;q=0.5, gzip;q=0.3"}, {G}, I},  // identity is "any other" at 0.5
      {{"*;q=0.5, gzip;q=0.3, identity;q=0.2"}, {G}, G},
      {{"gzip, *;q=0"}, kAll, G, true},
      {{"*;q=0"}, kAll, I, true},
      {{"*;q=0, identity"}, kAll, I},
      {{"*;q=0, identity;q=0.5, zstd;q=0.4"}, kAll, I},
      {{"*;q=0, identity;q=0.3, zstd;q=0.4"}, kAll, Z},
      // identity;q=0: refused, but with nothing else to send the answer still goes as it is.
      {{"identity;q=0"}, kAll, I, true},
      {{"identity;q=0, gzip"}, kAll, G, true},
      {{"identity;q=0, gzip"}, {B}, I, true},
      {{"gzip;q=0, identity;q=0"}, kAll, I, true},
      // Codings the server does not know, and x-gzip.
      {{"deflate, compress, exi, pack200-gzip"}, kAll, I},
      {{"deflate;q=1, gzip;q=0.5"}, kAll, G},
      {{"x-gzip"}, kAll, G},
      {{"X-GZIP;q=0.5, br;q=0.4"}, kAll, G},
      {{"x-gzip;q=0, gzip"}, kAll, I},  // the same coding named twice keeps its lower weight
      {{"gzip, gzip;q=0"}, kAll, I},
      {{"br;q=0.9, br;q=0.2, zstd;q=0.5"}, kAll, Z},
      {{"gzipx, xgzip, brr, zst, *gzip"}, kAll, I},
      // Several fields are one list; an empty field adds nothing to it.
      {{"gzip", "br"}, kAll, B},
      {{"br;q=0.2", "gzip;q=0.3"}, kAll, G},
      {{"br", "br;q=0"}, kAll, I},
      {{"", "gzip"}, kAll, G},
      {{"gzip", ""}, kAll, G},
      {{"*;q=0", "identity"}, kAll, I},
      // An empty value, or one with only blanks and commas: identity only.
      {{""}, kAll, I},
      {{"", ""}, kAll, I},
      {{" \t "}, kAll, I},
      {{" , ,, "}, kAll, I},
      // Case and blanks.
      {{"GZIP"}, kAll, G},
      {{"Br;Q=0.5, gZiP;q=0.4"}, kAll, B},
      {{"ZSTD"}, kAll, Z},
      {{"IDENTITY;Q=0"}, kAll, I, true},
      {{"  gzip ;\tq=0.5 ,\tbr ; q=0.4  "}, kAll, G},
      {{",gzip,"}, kAll, G},
      // Malformed elements are left out, the rest of the list still counts.
      {{"gzip;q=1.5"}, kAll, I},
      {{"gzip;q=2"}, kAll, I},
      {{"gzip;q=.5"}, kAll, I},
      {{"gzip;q=0.1234"}, kAll, I},
      {{"gzip;q=-0.5"}, kAll, I},
      {{"gzip;q=1.001"}, kAll, I},
      {{"gzip;q=0.5x"}, kAll, I},
      {{"gzip;q="}, kAll, I},
      {{"gzip;q"}, kAll, I},
      {{"gzip;"}, kAll, I},
      {{"gzip; q = 0.5"}, kAll, I},
      {{"gzip;q=\"0.5\""}, kAll, I},
      {{"gzip;level=9"}, kAll, I},
      {{"gzip;q=0.5;q=0.6"}, kAll, I},
      {{"gzip br"}, kAll, I},
      {{"gz/ip, br"}, kAll, B},
      {{";q=0.5, zstd"}, kAll, Z},
      {{"identity;q=zero"}, kAll, I},  // a refusal it cannot read refuses nothing
      {{"*;q=nought, gzip"}, kAll, G},
      {{"br;q=0.9, gzip;q=1.5"}, kAll, B},
      {{"gzip;q=0,5, br"}, kAll, B},  // "5" is an element of its own, and not a coding
      {{std::string_view("gzip\0, br", 9)}, kAll, B},
      {{"\xff\xfe, gzip"}, kAll, G},
      {{"gzip\r\n, br"}, kAll, B},
  };
  for (const ChoiceCase& c : cases) {
    std::string shown;
    for (const std::string_view field : c.fields) shown += "[" + std::string(field) + "] ";
    const CodingChoice choice = Choose(c.fields, c.available);
    EXPECT_EQ(choice.coding, c.coding) << shown;
    EXPECT_EQ(choice.identityRefused, c.identityRefused) << shown;
    EXPECT_TRUE(choice.fieldPresent) << shown;
  }
}

TEST(ChooseCodingTest, WithoutAFieldTheAnswerGoesAsItIsAndSaysSo) {
  const CodingChoice choice = Choose({}, kAll);
  EXPECT_EQ(choice.coding, I);
  EXPECT_FALSE(choice.fieldPresent);
  EXPECT_FALSE(choice.identityRefused);
}

TEST(ChooseCodingTest, EveryOneCodingIsChosenWhenItAloneIsAvailableAndAccepted) {
  for (const ContentCoding coding : kCompressedCodings) {
    const std::string field(CodingToken(coding));
    EXPECT_EQ(Choose({field}, {coding}).coding, coding) << field;
    EXPECT_EQ(Choose({field}, kAll).coding, coding) << field;
    EXPECT_EQ(Choose({"*;q=0.5, " + field + ";q=0"}, kAll).coding, coding == B ? Z : B) << field;
  }
}

}  // namespace
}  // namespace tallowmere
