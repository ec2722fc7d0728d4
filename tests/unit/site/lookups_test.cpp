/*
 * Checks two table lookups: the folder for a host and the content type for a file extension. Both
 * work on parallel tables, where the same index in each belongs to one record, and both walk from
 * the front until a record matches or the table ends. The place where the walk stops decides the
 * answer, so the order of the records and the position of empty entries matter as much as the
 * match itself. The tables are written out in the tests, so no configuration is loaded.
 */
#include "site/lookups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/reference_forms.h"

namespace tallowmere {
namespace {

using Table = std::vector<std::string>;

struct DomainCase {
  const char* what;
  Table names;
  Table folders;
  std::string host;
  std::string expected;
};

// An empty name ends the walk, and so does the last index that both tables have. If the folder at
// the stopping place is empty, the answer comes from the entry before it, one step and no further;
// at entry 0 there is nothing to step back to and the answer is empty.
TEST(LookupDomainTest, WalksStepsBackAndStaysInBounds) {
  // c.com matches entry 2, which has no folder, so it gets the one of entry 1. z.org runs on to
  // the empty name at entry 3 and steps back to entry 2, whose folder is empty too, so it gets
  // nothing.
  const Table names3 = {"A.COM", "B.COM", "C.COM", "", ""};
  const Table folders3 = {"sites\\a", "sites\\b", "", "", ""};
  const Table names2 = {"A.COM", "B.COM", "", ""};
  const Table folders2 = {"sites\\a", "sites\\b", "", ""};
  const DomainCase cases[] = {
      {"listed host", names2, folders2, "b.com", "sites\\b"},
      {"host in mixed case", names2, folders2, "A.cOm", "sites\\a"},
      {"unlisted host gets the last loaded entry", names2, folders2, "z.org", "sites\\b"},
      {"empty host is unlisted", names2, folders2, "", "sites\\b"},
      {"host with a port gets the record without one", names2, folders2, "a.com:8080",
       "sites\\a"},
      {"entry without folder stands for the one before", names3, folders3, "C.COM", "sites\\b"},
      {"unlisted after a folderless entry gets nothing", names3, folders3, "z.org", ""},
      {"empty name with a folder is the default site",
       {"A.COM", "", "B.COM", ""}, {"sites\\a", "sites\\default", "sites\\b", ""}, "b.com",
       "sites\\default"},
      {"leftover entries of an earlier load are walked",
       {"A.COM", "OLD.COM", ""}, {"sites\\a", "sites\\old", ""}, "x", "sites\\old"},
      {"empty table", {"", ""}, {"", ""}, "a.com", ""},
      {"first entry matches without a folder", {"A.COM", ""}, {"", ""}, "a.com", ""},
      {"no tables at all", {}, {}, "a.com", ""},
      {"no empty name: stops at the last entry", {"A.COM", "B.COM"}, {"sites\\a", "sites\\b"},
       "z", "sites\\b"},
      {"full table without folder at the end", {"A.COM", "B.COM"}, {"sites\\a", ""}, "z",
       "sites\\a"},
      {"names are compared as stored: the loader stores them upper-cased",
       {"a.com", "B.COM", ""}, {"sites\\lower", "sites\\b", ""}, "a.com", "sites\\b"},
      {"long host in mixed case", {"WWW.EXAMPLE-SITE.ORG:8080", "B.COM", ""},
       {"sites\\long", "sites\\b", ""}, "www.Example-Site.org:8080", "sites\\long"},
      {"shorter folder table bounds the walk", {"A.COM", "B.COM", "C.COM"}, {"sites\\a"}, "c.com",
       "sites\\a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookupDomain(c.names, c.folders, c.host), c.expected) << c.what;
  }
}

// The full host is looked for first, up to the end of the walk, and only then the host without its
// port. Taking whichever came first in a single pass would give shared.test:82 the bare record at
// entry 6 instead of its own at entry 7.
TEST(LookupDomainTest, AHostWithAPortFallsBackToItsNameAlone) {
  const Table names = {"TWO.LOCALHOST", "PORTED.TEST:8080", "PORTED.TEST", "[::1]",
                       "BARE.TEST:9000", "SHARED.TEST:81", "SHARED.TEST", "SHARED.TEST:82", "",
                       "AFTER.TEST"};
  // The empty name at entry 8 has a folder, so it answers for unlisted hosts without a step back.
  const Table folders = {"two", "ported-8080", "ported", "loopback6", "bare-9000", "shared-81",
                         "shared", "shared-82", "default", "after"};
  // A port is cut off only where a single colon follows the name or the closing bracket, with
  // digits or nothing after it.
  const DomainCase cases[] = {
      {"a port on a record without one", names, folders, "two.localhost:8080", "two"},
      {"the empty port of the URI syntax", names, folders, "two.localhost:", "two"},
      {"folded as the exact match is", names, folders, "Two.LocalHost:80", "two"},
      {"the record without a port still matches exactly", names, folders, "two.localhost", "two"},
      {"a record written with its port takes that port", names, folders, "ported.test:8080",
       "ported-8080"},
      {"another port goes to the record without one", names, folders, "ported.test:8081",
       "ported"},
      {"an exact match later in the table wins over an earlier bare one", names, folders,
       "shared.test:82", "shared-82"},
      {"the bare record for a port no record names", names, folders, "shared.test:83", "shared"},
      {"a record with a port never matches another port", names, folders, "bare.test:9001",
       "default"},
      {"nor the host without a port", names, folders, "bare.test", "default"},
      {"an IPv6 literal loses its port, not its brackets", names, folders, "[::1]:8080",
       "loopback6"},
      {"an IPv6 literal without a port", names, folders, "[::1]", "loopback6"},
      {"an IPv6 literal out of brackets is no host with a port", names, folders, "::1",
       "default"},
      {"nor is a name with two colons", names, folders, "two.localhost:80:80", "default"},
      {"nor a port of letters", names, folders, "two.localhost:http", "default"},
      {"a port alone names no record", names, folders, ":8080", "default"},
      {"records after the default site are never reached", names, folders, "after.test:80",
       "default"},
      {"unknown hosts get the default with or without a port", names, folders, "z.test:80",
       "default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookupDomain(c.names, c.folders, c.host), c.expected) << c.what;
  }

  // Stepping back from a folderless record, and staying in a table without an empty name.
  EXPECT_EQ(LookupDomain(Table{"A.COM", "B.COM", ""}, Table{"a", "", ""}, "b.com:8080"), "a");
  EXPECT_EQ(LookupDomain(Table{"A.COM", "B.COM"}, Table{"a", "b"}, "b.com:8080"), "b");
  // The exact search reaches the last entry without a match, yet the bare name at entry 0 has to
  // win over that stopping place, or the answer would be b.
  EXPECT_EQ(LookupDomain(Table{"A.COM", "B.COM"}, Table{"a", "b"}, "a.com:8080"), "a");
  EXPECT_EQ(LookupDomain(Table{"A.COM", "B.COM"}, Table{"a", "b"}, "c.com:8080"), "b");
}

struct MimeCase {
  std::string extension;
  std::string expected;
};

// A match counts only before the first empty type. Everything else gets the last type before that
// point, here entry 2, so png falls back although entry 4 lists it. The order of the records thus
// decides the default.
TEST(LookupMimeTypeTest, MatchesIgnoringCaseElseTheLastBeforeTheEnd) {
  // Entry 3 has an empty type, so entries 4 and on (a reload's leftovers, say) are never used.
  const Table extensions = {"HTM", "GIF", "BIN", "TXT", "PNG", ""};
  const Table types = {"text/html", "image/gif", "application/x-default", "", "image/png", ""};
  const MimeCase cases[] = {
      {"HTM", "text/html"},
      {"htm", "text/html"},
      {"Gif", "image/gif"},
      {"xyz", "application/x-default"},
      {"png", "application/x-default"},
      {"txt", "application/x-default"},
      {"", "application/x-default"},
      {"site\\README", "application/x-default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookupMimeType(extensions, types, c.extension), c.expected) << c.extension;
  }
}

TEST(LookupMimeTypeTest, EdgesOfTheTable) {
  // The answer when no type comes before the end, even if the first record matches but has an
  // empty type.
  const std::string kNoType = "application/octet-stream";
  EXPECT_EQ(LookupMimeType(Table{"", ""}, Table{"", ""}, "htm"), kNoType);
  EXPECT_EQ(LookupMimeType(Table{}, Table{}, "htm"), kNoType);
  EXPECT_EQ(LookupMimeType(Table{"HTM", ""}, Table{"", ""}, "htm"), kNoType);
  // A table filled to its last entry ends there without reading past it.
  EXPECT_EQ(LookupMimeType(Table{"HTM", "GIF"}, Table{"text/html", "image/gif"}, "zip"),
            "image/gif");
  // PNG is entry 2 but the types end at entry 1: the shorter table sets the bound, and its last
  // type is given.
  EXPECT_EQ(LookupMimeType(Table{"HTM", "GIF", "PNG"}, Table{"text/html", "image/gif"}, "png"),
            "image/gif");
  // Stored types are returned exactly as written.
  EXPECT_EQ(LookupMimeType(Table{"HTM", ""}, Table{"Text/HTML; charset=x", ""}, "htm"),
            "Text/HTML; charset=x");
}

}  // namespace
}  // namespace tallowmere
