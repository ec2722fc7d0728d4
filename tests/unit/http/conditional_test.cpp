// File validators and the plan of a file answer from its conditions: tags per version and per
// coding, the weak If-None-Match, the strong If-Range, and the order of preconditions. A client
// holding one representation must never be told it holds another.

#include "http/conditional.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "http/coded_etag.h"

namespace tallowmere {
namespace {

/// A file version: device 0x803, inode 0x1a2b, 1000 bytes, modified 1994-11-06 08:49:37.25.
FileVersion Version() {
  FileVersion identity;
  identity.device = 0x803;
  identity.inode = 0x1a2b;
  identity.size = 1000;
  // Together these are 784111777250000000 nanoseconds, which in hex is the ae1b981cb2fbc80 that
  // ends the expected tag.
  identity.mtimeSec = 784111777;
  identity.mtimeNsec = 250000000;
  return identity;
}

// The tag is device, inode, size and modification time in nanoseconds, each in hex and joined by
// dashes: 1000 bytes give 3e8. The date carries whole seconds, so it cannot tell apart two
// versions written within one second, while the tag can.
TEST(ConditionalTest, ValidatorsComeFromIdentitySizeAndNanoseconds) {
  const FileValidators v(Version());
  EXPECT_EQ(v.Etag(), "\"803-1a2b-3e8-ae1b981cb2fbc80\"");
  EXPECT_EQ(v.LastModified(), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(v.ModifiedSeconds(), 784111777);

  // Each part of the identity makes a tag of its own; a rewrite within the second included.
  FileVersion changed = Version();
  changed.mtimeNsec += 1;
  EXPECT_NE(FileValidators(changed).Etag(), v.Etag());
  EXPECT_EQ(FileValidators(changed).LastModified(), v.LastModified());
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and the type of the braced list could not be deduced.
  for (auto change : {+[](FileVersion& i) { i.size += 1; }, +[](FileVersion& i) { i.inode += 1; },
                      +[](FileVersion& i) { i.device += 1; }}) {
    FileVersion other = Version();
    change(other);
    EXPECT_NE(FileValidators(other).Etag(), v.Etag());
  }
  // A time before 1970 still gives a tag, and the earliest date the head can carry.
  FileVersion old = Version();
  // With the quarter second still set this is 4.75 seconds before 1970. Both the date and the
  // seconds are clamped to the epoch, so they stay in step.
  old.mtimeSec = -5;
  EXPECT_EQ(FileValidators(old).LastModified(), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FileValidators(old).ModifiedSeconds(), 0);
}

// A compressed body has other bytes than the plain one, so a shared tag would let a 304 or a
// joined range mix two representations. The date is the same for each coding, which leaves the tag
// alone to tell them apart.
TEST(ConditionalTest, EachCodingOfAVersionHasATagOfItsOwnAndOnlyThatOneMatches) {
  const FileValidators identity(Version());
  const ContentCoding codings[] = {ContentCoding::Brotli, ContentCoding::Zstd,
                                   ContentCoding::Gzip};
  for (const ContentCoding coding : codings) {
    SCOPED_TRACE(std::string(CodingToken(coding)));
    const FileValidators coded(Version(), coding);
    EXPECT_EQ(coded.Etag(), CodedEtag(identity.Etag(), coding));
    EXPECT_EQ(coded.LastModified(), identity.LastModified());
    EXPECT_FALSE(NoneMatchNames(identity.Etag(), coded.Etag()));
    EXPECT_FALSE(NoneMatchNames(coded.Etag(), identity.Etag()));
    for (const ContentCoding other : codings) {
      EXPECT_EQ(NoneMatchNames(coded.Etag(), FileValidators(Version(), other).Etag()),
                other == coding);
    }
    const std::string tag(coded.Etag());
    // The fields are the values of Range, If-None-Match, If-Modified-Since and If-Range in that
    // order, empty where the request has none.
    const FileConditions asked{"", tag, "", ""};
    EXPECT_EQ(PlanFileAnswer(asked, coded, 1000).kind, FilePlan::NotModified);
    EXPECT_EQ(PlanFileAnswer(asked, identity, 1000).kind, FilePlan::Whole);
  }
  // The longest tag there is still fits: every number at its widest, in zstd.
  FileVersion widest;
  widest.device = widest.inode = ~uint64_t{0};
  widest.size = INT64_MAX;
  // Stopping one second below the quotient 9223372036 leaves room for any fraction:
  // 9223372036.999999999 seconds would exceed INT64_MAX nanoseconds, 9223372035.999999999 does
  // not.
  widest.mtimeSec = INT64_MAX / 1000000000 - 1;
  const FileValidators wide(widest, ContentCoding::Zstd);
  EXPECT_EQ(wide.Etag(), CodedEtag(FileValidators(widest).Etag(), ContentCoding::Zstd));
}

// Weak comparison drops a W/ from either side and compares the quoted parts. A star counts only as
// the entire value, and a member without both quotes matches nothing.
TEST(ConditionalTest, IfNoneMatchComparesWeakly) {
  const std::string tag = "\"abc\"";
  const struct {
    const char* list;
    bool matches;
  } cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", true},
      {"*", true},
      {"  *  ", true},
      {"\"x\", \"abc\"", true},
      {"\"x\",W/\"abc\" , \"y\"", true},
      {"junk, \"abc\"", true},  // a spoilt member spoils only itself
      {"\"abcd\"", false},
      {"\"ab\"", false},
      {"abc", false},
      {"\"x\", \"y\"", false},
      {"\"abc", false},
      {"*, \"x\"", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NoneMatchNames(c.list, tag), c.matches) << c.list;
  EXPECT_TRUE(NoneMatchNames("\"abc\"", "W/\"abc\""));
}

// If-Range guards the joining of new bytes to old ones, so a weak tag is refused even when its
// quoted part matches, and the date must be equal: one second later fails as well as one second
// earlier, unlike If-Modified-Since.
TEST(ConditionalTest, IfRangeNeedsTheStrongTagOrTheExactDate) {
  const FileValidators v(Version());
  const std::string tag(v.Etag());
  const struct {
    std::string value;
    bool holds;
  } cases[] = {
      {tag, true},
      {" " + tag + " ", true},
      {"W/" + tag, false},
      {"\"other\"", false},
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"Sun, 06 Nov 1994 08:49:38 GMT", false},
      {"Sun, 06 Nov 1994 08:49:36 GMT", false},
      {"not a date", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IfRangeHolds(c.value, v), c.holds) << c.value;
}

// If-None-Match, when present, settles the 304 question and the date is not consulted. A 304 wins
// over a range. If-Range is judged before the range itself, so with a stale tag bytes=5000- of a
// 1000-byte file gives the whole file, not an unsatisfiable answer.
TEST(ConditionalTest, PlanFollowsTheOrderOfPreconditions) {
  const FileValidators v(Version());
  const std::string_view tag = v.Etag();
  const std::string weak = "W/" + std::string(tag);  // outlives the table of views below
  const std::string_view date = v.LastModified();
  const std::string later = "Sun, 06 Nov 1994 08:49:38 GMT";
  const std::string earlier = "Sun, 06 Nov 1994 08:49:36 GMT";
  using K = FilePlan::Kind;
  const struct {
    const char* what;
    FileConditions request;
    K kind;
    int64_t first;
    int64_t last;
  } cases[] = {
      {"nothing asked", {}, K::Whole, 0, -1},
      {"a range", {"bytes=100-199", "", "", ""}, K::Partial, 100, 199},
      {"from the start", {"bytes=0-", "", "", ""}, K::Partial, 0, 999},
      {"outside", {"bytes=1000-", "", "", ""}, K::Unsatisfiable, 0, -1},
      {"tag matches", {"", v.Etag(), "", ""}, K::NotModified, 0, -1},
      {"tag matches over a range", {"bytes=1-2", v.Etag(), "", ""}, K::NotModified, 0, -1},
      {"other tag", {"", "\"other\"", "", ""}, K::Whole, 0, -1},
      {"same date", {"", "", date, ""}, K::NotModified, 0, -1},
      {"later date", {"", "", later, ""}, K::NotModified, 0, -1},
      {"earlier date", {"", "", earlier, ""}, K::Whole, 0, -1},
      {"unparseable date ignored", {"", "", "garbage", ""}, K::Whole, 0, -1},
      {"If-None-Match decides over the date", {"", "\"other\"", later, ""}, K::Whole, 0, -1},
      {"If-None-Match decides over the date, matching", {"", v.Etag(), earlier, ""},
       K::NotModified, 0, -1},
      {"If-Range with the tag", {"bytes=5-", "", "", v.Etag()}, K::Partial, 5, 999},
      {"If-Range with the date", {"bytes=5-9", "", "", date}, K::Partial, 5, 9},
      {"If-Range with another tag", {"bytes=5-", "", "", "\"old\""}, K::Whole, 0, -1},
      {"If-Range with a weak tag", {"bytes=5-", "", "", weak}, K::Whole, 0, -1},
      {"If-Range with a later date", {"bytes=5-", "", "", later}, K::Whole, 0, -1},
      {"If-Range with junk", {"bytes=5-", "", "", "junk"}, K::Whole, 0, -1},
      {"If-Range that fails over an unsatisfiable range", {"bytes=5000-", "", "", "\"old\""},
       K::Whole, 0, -1},
      {"If-Range without a range", {"", "", "", "\"old\""}, K::Whole, 0, -1},
  };
  for (const auto& c : cases) {
    const FilePlan plan = PlanFileAnswer(c.request, v, 1000);
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    // The bounds matter only in a partial answer; the 0 and -1 in the other rows are fillers and
    // are not compared.
    if (c.kind == K::Partial) {
      EXPECT_EQ(plan.first, c.first) << c.what;
      EXPECT_EQ(plan.last, c.last) << c.what;
    }
  }
}

}  // namespace
}  // namespace tallowmere
