// The listing page of a served folder: its top, rows and footer, sizes and dates for people, and
// client or file-system text that must never become markup or a link elsewhere.

#include "http/people_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace tallowmere {
namespace {

using namespace std::string_literals;

// Sizes step by 1024, and a scaled value keeps one decimal only while it rounds to less than ten;
// plain bytes have none. 123456789 / 1048576 is 117.74, hence 118 MiB. The largest int64_t is one
// byte short of 8 EiB, so rounding it up must not overflow. A negative size gives a dash instead
// of a number.
TEST(PeopleListing, SizesInBytesThenBinaryUnitsRoundedToNearest) {
  const struct {
    int64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {764, "764 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1075, "1.0 KiB"},  // 1.0498
      {1076, "1.1 KiB"},  // 1.0508
      {1536, "1.5 KiB"},
      {10137, "9.9 KiB"},   // 9.899
      {10188, "9.9 KiB"},   // 9.949
      {10189, "10 KiB"},    // 9.950: rounds to ten, shown without a decimal
      {10240, "10 KiB"},
      {1048063, "1023 KiB"},  // 1023.499
      {1048064, "1.0 MiB"},   // 1023.5 rounds into the next unit
      {1048576, "1.0 MiB"},
      {123456789, "118 MiB"},
      {5LL << 30, "5.0 GiB"},
      {(1LL << 40) * 3 / 2, "1.5 TiB"},
      {1LL << 50, "1.0 PiB"},
      {1LL << 60, "1.0 EiB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EiB"},
      {-1, "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HumanSize(c.bytes), c.shown) << c.bytes;
  }
}

// Seconds are cut off, not rounded, and toward the earlier minute even before 1970: -1 belongs to
// 23:59 of the day before, where a division toward zero would give 00:00. The century rule is held
// from both sides: 2000 has a 29 February, while 1900 has none, so -2203847940 falls 59 days and
// 12:01 into 1900, on 1 March.
TEST(PeopleListing, DatesInUtcToTheMinute) {
  const struct {
    int64_t seconds;
    const char* shown;
  } cases[] = {
      {0, "1970-01-01 00:00"},
      {59, "1970-01-01 00:00"},
      {60, "1970-01-01 00:01"},
      {1798169700, "2026-12-25 03:35"},
      {1798169700 + 59, "2026-12-25 03:35"},
      {951782400, "2000-02-29 00:00"},
      {951782400 - 1, "2000-02-28 23:59"},
      {-1, "1969-12-31 23:59"},
      {-86400, "1969-12-31 00:00"},
      {-2203847940, "1900-03-01 12:01"},
      {253402300799, "9999-12-31 23:59"},
      {253402300800, "10000-01-01 00:00"},
      // Times no file has still give a line of bounded length, never undefined arithmetic.
      {std::numeric_limits<int64_t>::max(), "292277026596-12-04 15:30"},
      {std::numeric_limits<int64_t>::min(), "-292277022657-01-27 08:29"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UtcMinute(c.seconds), c.shown) << c.seconds;
  }
}

TEST(PeopleListing, TopIsAPageForPhonesTitledByItsFolder) {
  // The path goes in percent-encoded and is shown decoded; the flag is false because this folder
  // is not the root.
  const std::string top = PeopleListingTop("localhost:8080", "/docs/my%20notes/", false);
  EXPECT_TRUE(top.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                              "<meta name=\"viewport\" content=\"width=device-width, "
                              "initial-scale=1\">\n<title>Index of /docs/my notes/</title>\n"
                              "<style>"))
      << top;
  // Each step of the trail links to the whole path down to itself, so "docs/" leads to "/docs/".
  // The host and the first slash form one link to the root, and the folder being shown, last in
  // the trail, is plain text.
  EXPECT_NE(top.find("</style>\n</head>\n<body>\n<h1>Index of <a href=\"/\">localhost:8080/</a>"
                     "<a href=\"/docs/\">docs/</a>my notes/</h1>\n"),
            std::string::npos)
      << top;
  // The top stops inside an open table body so that rows can be appended directly. The way up is a
  // row of its own, with a dash for its size and an empty date.
  EXPECT_TRUE(top.ends_with("<tbody>\n<tr><td><a href=\"../\">../</a></td><td>-</td><td></td>"
                            "</tr>\n"))
      << top;
  EXPECT_EQ(top.find("<script"), std::string::npos);

  // At the root: no row leads up, and the trail is the root alone.
  const std::string root = PeopleListingTop("", "/", true);
  // An empty host leaves just the slash as the text of the root link.
  EXPECT_NE(root.find("<title>Index of /</title>"), std::string::npos);
  EXPECT_NE(root.find("<h1>Index of <a href=\"/\">/</a></h1>"), std::string::npos) << root;
  EXPECT_EQ(root.find("../"), std::string::npos);
  EXPECT_TRUE(root.ends_with("<tbody>\n"));
}

// One path is written three ways: decoded and HTML-escaped in the title, the same in the heading,
// and decoded then percent-encoded again in links. A malformed escape such as "%zz" stays literal
// text, so its percent sign becomes "%25" in a link. An encoded slash decodes into a real
// separator, which makes "/a%2Fb/c/" a trail of three folders.
TEST(PeopleListing, TopNeverLetsTheHostOrThePathBecomeMarkupOrAForeignLink) {
  const struct {
    std::string host;
    std::string path;
    std::string title;    // between <title> and </title>
    std::string heading;  // between <h1> and </h1>
  } cases[] = {
      {"<b>", "/a&b/", "/a&amp;b/", "Index of <a href=\"/\">&lt;b&gt;/</a>a&amp;b/"},
      {"h", "/%3Cscript%3E/", "/&lt;script&gt;/", "Index of <a href=\"/\">h/</a>&lt;script&gt;/"},
      {"h", "/\"x'/", "/&quot;x&#39;/", "Index of <a href=\"/\">h/</a>&quot;x&#39;/"},
      // Links are made from the decoded names: a doubled slash never makes "//host" a link.
      {"h", "//evil.example/x/", "//evil.example/x/",
       "Index of <a href=\"/\">h/</a><a href=\"/evil.example/\">evil.example/</a>x/"},
      {"h", "/a%2Fb/c/", "/a/b/c/",
       "Index of <a href=\"/\">h/</a><a href=\"/a/\">a/</a><a href=\"/a/b/\">b/</a>c/"},
      {"h", "/sp ace/caf%C3%A9/", "/sp ace/caf\xC3\xA9/",
       "Index of <a href=\"/\">h/</a><a href=\"/sp%20ace/\">sp ace/</a>caf\xC3\xA9/"},
      {"h", "/a%\"/%zz/%4/", "/a%&quot;/%zz/%4/",
       "Index of <a href=\"/\">h/</a><a href=\"/a%25%22/\">a%&quot;/</a>"
       "<a href=\"/a%25%22/%25zz/\">%zz/</a>%4/"},
  };
  for (const auto& c : cases) {
    const std::string top = PeopleListingTop(c.host, c.path, false);
    EXPECT_NE(top.find("<title>Index of " + c.title + "</title>"), std::string::npos) << top;
    EXPECT_NE(top.find("<h1>" + c.heading + "</h1>"), std::string::npos) << top;
    // Browsers read a link starting with two slashes as another host, so none may appear even
    // where the title keeps the doubled slash.
    EXPECT_EQ(top.find("href=\"//"), std::string::npos) << top;
  }
}

// The name appears twice under different rules: percent-encoded in the link, HTML-escaped in the
// text. A folder gets a slash after its name in both places and a dash for its size, so the 4096
// passed for "img" is not shown.
TEST(PeopleListing, RowsForFilesAndFolders) {
  const struct {
    std::string name;
    bool isFolder;
    int64_t size;
    int64_t mtime;
    std::string row;
  } cases[] = {
      {"style.css", false, 764, 1798169700,
       "<tr><td><a href=\"style.css\">style.css</a></td><td>764 B</td>"
       "<td>2026-12-25 03:35</td></tr>\n"},
      {"img", true, 4096, 0,
       "<tr><td><a href=\"img/\">img/</a></td><td>-</td><td>1970-01-01 00:00</td></tr>\n"},
      {"big.iso", false, 123456789, 951782400,
       "<tr><td><a href=\"big.iso\">big.iso</a></td><td>118 MiB</td>"
       "<td>2000-02-29 00:00</td></tr>\n"},
      {"my file.txt", false, 1536, 0,
       "<tr><td><a href=\"my%20file.txt\">my file.txt</a></td><td>1.5 KiB</td>"
       "<td>1970-01-01 00:00</td></tr>\n"},
      {"a b", true, 0, 0,
       "<tr><td><a href=\"a%20b/\">a b/</a></td><td>-</td><td>1970-01-01 00:00</td></tr>\n"},
      // A colon would make a relative link a scheme; markup in a name stays text.
      {"javascript:alert(1)", false, 1, 0,
       "<tr><td><a href=\"javascript%3Aalert%281%29\">javascript:alert(1)</a></td><td>1 B</td>"
       "<td>1970-01-01 00:00</td></tr>\n"},
      {"\"><script>x&'", false, 0, 0,
       "<tr><td><a href=\"%22%3E%3Cscript%3Ex%26%27\">&quot;&gt;&lt;script&gt;x&amp;&#39;</a>"
       "</td><td>0 B</td><td>1970-01-01 00:00</td></tr>\n"},
      {"caf\xC3\xA9", false, 2048, 0,
       "<tr><td><a href=\"caf%C3%A9\">caf\xC3\xA9</a></td><td>2.0 KiB</td>"
       "<td>1970-01-01 00:00</td></tr>\n"},
      {"#?%", false, 0, 0,
       "<tr><td><a href=\"%23%3F%25\">#?%</a></td><td>0 B</td><td>1970-01-01 00:00</td></tr>\n"},
  };
  for (const auto& c : cases) {
    // A new buffer for each case keeps this pass independent of the reuse checked below.
    std::string buffer;
    EXPECT_EQ(PeopleListingEntry(buffer, c.name, c.isFolder, c.size, c.mtime), c.row) << c.name;
  }
  // One buffer serves a whole listing: each row replaces the one before, long or short.
  std::string reused;
  for (const auto& c : cases) {
    EXPECT_EQ(PeopleListingEntry(reused, c.name, c.isFolder, c.size, c.mtime), c.row) << c.name;
  }
  // Going backwards turns every step from a shorter row to a longer one into the opposite, so
  // leftovers of a longer row would show up here if the forward pass missed them.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    EXPECT_EQ(PeopleListingEntry(reused, it->name, it->isFolder, it->size, it->mtime), it->row)
        << it->name;
  }
}

TEST(PeopleListing, RowsOfAListingReuseTheirBuffer) {
  std::string line;
  line.reserve(256);
  // Taken after the reserve, which may itself move the string's storage. The rows below are far
  // shorter than 256 characters, so the address should hold for the whole loop.
  const char* memory = line.data();
  for (int i = 0; i < 100; ++i) {
    const std::string name = "entry-" + std::to_string(i) + ".txt";
    // The result points into the buffer, so it must be used before the next call overwrites it.
    // Folders and files alternate, and sizes and dates grow, to vary the row's length.
    const std::string_view row = PeopleListingEntry(line, name, i % 2 == 0, i * 1000, i * 86400);
    EXPECT_EQ(row.data(), memory) << "a row of a usual name needs no new memory";
    // These names hold only letters, digits, hyphens and dots, so neither form of escaping changes
    // them and a plain search works.
    EXPECT_NE(row.find(name), std::string_view::npos);
  }
}

TEST(PeopleListing, FooterClosesThePage) {
  EXPECT_EQ(PeopleListingFooter(),
            "</tbody>\n</table>\n<footer>Served by Tallowmere</footer>\n</body>\n</html>\n");
  // A whole page, top to footer, opens and closes each of its elements once.
  std::string line;
  // The three parts are joined in the order a page needs: the top opens the table body, rows fill
  // it, and the footer closes it.
  std::string page = PeopleListingTop("h", "/a/", false);
  page += PeopleListingEntry(line, "x", false, 1, 0);
  page += PeopleListingFooter();
  for (const char* element : {"html", "head", "title", "style", "body", "h1", "table", "thead",
                              "tbody", "footer"}) {
    // The opening bracket is part of the search, so "<head>" is not found inside "<thead>".
    const std::string open = "<"s + element + ">";
    const std::string close = "</"s + element + ">";
    // Equal first and last positions mean at most one occurrence, but they are also equal when
    // there is none; the next check rules that out.
    EXPECT_EQ(page.find(open), page.rfind(open)) << element;
    EXPECT_NE(page.find(open), std::string::npos) << element;
    EXPECT_LT(page.find(open), page.find(close)) << element;
  }
}

}  // namespace
}  // namespace tallowmere
