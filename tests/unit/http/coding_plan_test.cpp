// The representation plan over tables: which codings the server makes for which types and sizes
// at each level, which copies are worth looking for, what a file answer sends for each
// Accept-Encoding with its copies beside it and those made, that a range always gets the file as
// it is while the answer still varies, and what a listing streams in. It must never plan a
// coding the client refused, nor leave Vary off an answer that could have gone out encoded.

#include "http/coding_plan.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "support/coding_print.h"

namespace tallowmere {
namespace {

constexpr ContentCoding I = ContentCoding::Identity;
constexpr ContentCoding B = ContentCoding::Brotli;
constexpr ContentCoding Z = ContentCoding::Zstd;
constexpr ContentCoding G = ContentCoding::Gzip;

TEST(CodingPlan, TheServerMakesBrotliAndGzipOfTextWorthItAtTheTopLevelOnly) {
  const struct {
    int32_t level;
    std::string_view type;
    int64_t size;
    CodingSet made;
  } cases[] = {
      {2, "text/javascript; charset=utf-8", 20000, {B, G}},
      {2, "application/json", 256, {B, G}},
      {2, "image/svg+xml", int64_t{4} << 20, {B, G}},
      {2, "application/wasm", 1000, {B, G}},
      {2, "text/html", 255, {}},                   // too small to gain
      {2, "text/html", (int64_t{4} << 20) + 1, {}},  // too big to hold whole
      {2, "image/png", 20000, {}},                 // compressed already
      {2, "application/octet-stream", 20000, {}},
      {1, "text/javascript", 20000, {}},  // copies beside the files only
      {0, "text/javascript", 20000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << " " << c.type << " " << c.size);
    EXPECT_EQ(MadeCodings(c.level, c.type, c.size), c.made);
  }
}

TEST(CodingPlan, OnlyTheCopiesTheClientPrefersToTheFileAreWorthALook) {
  const struct {
    std::vector<std::string_view> fields;
    CodingSet wanted;
  } cases[] = {
      {{}, {}},
      {{""}, {}},
      {{"gzip"}, {G}},
      {{"gzip, deflate, br, zstd"}, {B, Z, G}},
      {{"*"}, {B, Z, G}},
      {{"br;q=0, *"}, {Z, G}},
      {{"gzip;q=0.5, identity"}, {}},        // each loses to the file as it is
      {{"gzip;q=0.5, identity;q=0.4"}, {G}},
      {{"identity;q=0"}, {}},
      {{"zstd", "gzip;q=0"}, {Z}},  // a list split over two fields
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fields));
    EXPECT_EQ(WantedCodings(c.fields), c.wanted);
  }
}

TEST(CodingPlan, AFileAnswerSendsTheCodingTheClientPrefersAndVariesWheneverItCould) {
  const struct {
    std::vector<std::string_view> fields;
    CodingSet sidecars;
    CodingSet made;
    bool range;
    CodingPlan plan;
  } cases[] = {
      // Nothing to offer: the file, and nothing varies.
      {{"gzip"}, {}, {}, false, {I, false, false}},
      {{}, {}, {}, false, {I, false, false}},
      // A copy beside the file.
      {{"gzip"}, {G}, {}, false, {G, true, true}},
      {{"br, gzip"}, {B, G}, {}, false, {B, true, true}},
      {{"br;q=0.5, gzip"}, {B, G}, {}, false, {G, true, true}},
      {{"zstd"}, {B, G}, {}, false, {I, false, true}},  // unknown to this client: the file, varied
      {{}, {G}, {}, false, {I, false, true}},
      {{"gzip;q=0"}, {G}, {}, false, {I, false, true}},
      {{"identity;q=0"}, {G}, {}, false, {I, false, true}},  // refused, nothing else: as if unasked
      {{"*"}, {Z, G}, {}, false, {Z, true, true}},
      // Made copies, and a copy beside the file in the same coding wins.
      {{"gzip"}, {}, {B, G}, false, {G, false, true}},
      {{"gzip, br"}, {}, {B, G}, false, {B, false, true}},
      {{"gzip, br"}, {G}, {B, G}, false, {B, false, true}},
      {{"gzip"}, {G}, {B, G}, false, {G, true, true}},
      {{"zstd, gzip;q=0.5"}, {Z}, {B, G}, false, {Z, true, true}},
      {{"deflate"}, {}, {B, G}, false, {I, false, true}},
      // A range gets the file as it is, whatever the client takes.
      {{"gzip"}, {G}, {}, true, {I, false, true}},
      {{"br"}, {}, {B, G}, true, {I, false, true}},
      {{"gzip"}, {}, {}, true, {I, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.fields) << " range " << c.range);
    const CodingPlan plan = PlanCoding(c.fields, c.sidecars, c.made, c.range);
    EXPECT_EQ(plan.coding, c.plan.coding);
    EXPECT_EQ(plan.sidecar, c.plan.sidecar);
    EXPECT_EQ(plan.vary, c.plan.vary);
  }
}

TEST(CodingPlan, AListingStreamsGzipWhenTheClientTakesItAndTheLevelMakesCopies) {
  const struct {
    int32_t level;
    std::vector<std::string_view> fields;
    ContentCoding coding;
  } cases[] = {
      {2, {"gzip"}, G},
      {2, {"gzip, deflate, br, zstd"}, G},
      {2, {"br"}, I},
      {2, {"*"}, G},
      {2, {"gzip;q=0, *"}, I},
      {2, {}, I},
      {1, {"gzip"}, I},
      {0, {"gzip"}, I},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << " " << ::testing::PrintToString(c.fields));
    EXPECT_EQ(ListingCoding(c.level, c.fields), c.coding);
  }
}

}  // namespace
}  // namespace tallowmere
