// The sidecar rule over tables of what a probe could have seen: stale copies, copies that are no
// regular files, a missing file, and times equal or apart by a nanosecond.

#include "http/sidecar_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tallowmere {
namespace {

constexpr ContentCoding B = ContentCoding::Brotli;
constexpr ContentCoding Z = ContentCoding::Zstd;
constexpr ContentCoding G = ContentCoding::Gzip;

/// A regular file modified at `sec`.`nsec`.
EntryFacts File(int64_t sec, int64_t nsec = 0) {
  EntryFacts facts;
  facts.exists = true;
  facts.regular = true;
  facts.mtimeSec = sec;
  facts.mtimeNsec = nsec;
  return facts;
}

EntryFacts Folder(int64_t sec) {
  EntryFacts facts = File(sec);
  facts.regular = false;
  return facts;
}

EntryFacts Link(int64_t sec) {
  EntryFacts facts = File(sec);
  facts.regular = false;
  facts.link = true;
  return facts;
}

/// Facts no lstat gives, which the rule must still refuse: a link is never sent as a copy.
EntryFacts RegularLink(int64_t sec) {
  EntryFacts facts = File(sec);
  facts.link = true;
  return facts;
}

struct RuleCase {
  std::string what;
  EntryFacts original;
  EntryFacts copy;  // the gzip copy; the others absent
  bool usable;
};

TEST(UsableSidecarsTest, TableOfOneCopy) {
  const RuleCase cases[] = {
      {"newer", File(100), File(101), true},
      {"newer by a nanosecond", File(100, 5), File(100, 6), true},
      {"equal to the nanosecond", File(100, 5), File(100, 5), true},
      {"older by a nanosecond", File(100, 5), File(100, 4), false},
      {"older by a second, more nanoseconds", File(100, 5), File(99, 999999999), false},
      {"newer by a second, fewer nanoseconds", File(100, 999999999), File(101, 0), true},
      {"older", File(100), File(50), false},
      {"before 1970", File(-5, 0), File(-5, 1), true},
      {"absent", File(100), EntryFacts{}, false},
      {"a folder", File(100), Folder(200), false},
      {"a link", File(100), Link(200), false},
      {"a link that says regular", File(100), RegularLink(200), false},
      {"the file absent", EntryFacts{}, File(200), false},
      {"the file a folder", Folder(100), File(200), false},
  };
  for (const RuleCase& c : cases) {
    SidecarFacts facts;
    facts.original = c.original;
    facts.Sidecar(G) = c.copy;
    EXPECT_EQ(UsableSidecars(facts), c.usable ? CodingSet{G} : CodingSet{}) << c.what;
  }
}

TEST(UsableSidecarsTest, EachCopyIsJudgedOnItsOwn) {
  SidecarFacts facts;
  facts.original = File(100, 500);
  facts.Sidecar(B) = File(100, 500);
  facts.Sidecar(Z) = File(100, 499);
  facts.Sidecar(G) = File(300);
  EXPECT_EQ(UsableSidecars(facts), (CodingSet{B, G}));
  facts.Sidecar(B) = Link(300);
  facts.Sidecar(Z) = File(101);
  EXPECT_EQ(UsableSidecars(facts), (CodingSet{Z, G}));
  facts.original.exists = false;
  EXPECT_EQ(UsableSidecars(facts), CodingSet{});
}

}  // namespace
}  // namespace tallowmere
