/*
 * Compares the pieces of a folder listing with their exact bytes: the top, one line per entry and
 * the footer, and on their own the escaping and name-field helpers. An entry goes through
 * EntryName, which tells whether its name is plain, and ListingEntry, which builds the line with a
 * buffer the caller supplies. The name appears twice in a line, percent-encoded in the link and
 * HTML-escaped as text.
 */
#include "http/listing_html.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

#include "support/reference_forms.h"

namespace tallowmere {
namespace {

using namespace std::string_literals;

// The path is shown as it came, so %20 is neither decoded nor encoded again; only characters with
// a meaning in HTML are replaced. An empty host leaves the path alone in the heading.
TEST(ListingHtmlTest, TopShowsHostAndRawPathEscaped) {
  const struct {
    std::string host, path, heading;
  } cases[] = {
      {"www.example.org", "/my%20docs/", "www.example.org/my%20docs/"},
      {"", "/docs/", "/docs/"},
      {"<b>", "/a&b/\"'", "&lt;b&gt;/a&amp;b/&quot;&#39;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListingTop(c.host, c.path),
              "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: " + c.heading + "</H1>\r\n<HR>\r\n");
  }
}

TEST(ListingHtmlTest, EntryLinesForFilesAndFolders) {
  const struct {
    std::string name;
    bool isFile;
    std::string line;
  } cases[] = {
      {"a.txt", true,
       "<BR><A HREF=\"a.txt\"><IMG SRC=\"/?WS=Binary.gif\" BORDER=0>a.txt</A>\r\n"},
      {"sub", false, "<BR><A HREF=\"sub\"><IMG SRC=\"/?WS=Folder.gif\" BORDER=0>sub</A>\r\n"},
      {"..", false, "<BR><A HREF=\"..\"><IMG SRC=\"/?WS=Folder.gif\" BORDER=0>..</A>\r\n"},
      {"my file.txt", true,
       "<BR><A HREF=\"my%20file.txt\"><IMG SRC=\"/?WS=Binary.gif\" BORDER=0>my file.txt</A>\r\n"},
      {"\"><script>x&", true,
       "<BR><A HREF=\"%22%3E%3Cscript%3Ex%26\"><IMG SRC=\"/?WS=Binary.gif\" BORDER=0>"
       "&quot;&gt;&lt;script&gt;x&amp;</A>\r\n"},
  };
  for (const auto& c : cases) {
    std::string buffer;
    EXPECT_EQ(ListingEntry(buffer, EntryName(c.name), c.isFile), c.line) << c.name;
  }
  // One buffer serves a whole listing: each line replaces the one before, long or short.
  std::string reused;
  for (const auto& c : cases) {
    EXPECT_EQ(ListingEntry(reused, EntryName(c.name), c.isFile), c.line) << c.name;
  }
  // Going backwards starts with the longest line, so leftovers of it in the buffer would show in
  // the shorter ones after it.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    EXPECT_EQ(ListingEntry(reused, EntryName(it->name), it->isFile), it->line) << it->name;
  }
}

TEST(ListingHtmlTest, IconFragmentIsThirtyEightCharacters) {
  // Between the name of the link and its text stands one fixed fragment per icon.
  for (const bool isFile : {true, false}) {
    std::string buffer;
    const std::string line(ListingEntry(buffer, EntryName("n"), isFile));
    const std::string prefix = "<BR><A HREF=\"n";
    const std::string suffix = "n</A>\r\n";
    // ASSERT, because the fragment is cut out by the lengths of prefix and suffix and means
    // nothing unless both match.
    ASSERT_EQ(line.substr(0, prefix.size()), prefix);
    ASSERT_EQ(line.substr(line.size() - suffix.size()), suffix);
    const std::string fragment =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    // Binary.gif and Folder.gif are equally long, so both fragments come to 38: 2 characters that
    // close the link's opening tag and 36 for the IMG tag.
    EXPECT_EQ(fragment.size(), 38u) << fragment;
    EXPECT_EQ(fragment.front(), '"');
    EXPECT_EQ(fragment.back(), '>');
  }
  // A name of 259 characters goes in whole.
  const std::string longName(259, 'x');
  std::string buffer;
  EXPECT_NE(ListingEntry(buffer, EntryName(longName), true).find(">" + longName + "</A>"), std::string::npos);
}

TEST(ListingHtmlTest, PlainNamesAreTheOnesWrittenUnchanged) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"entry-0000.txt", true}, {"AZaz09-._~", true}, {".", true},        {"", true},
      {"a b", false},           {"a/b", false},       {"a*", false},      {"?", false},
      {"back\\slash", false},   {"%41", false},       {"caf\xc3\xa9", false}, {"x\x7f", false},
      {"@", false},             {"[", false},         {"`", false},       {"{", false},
  };
  for (const auto& c : cases) {
    const EntryName name(c.name);
    EXPECT_EQ(name.Plain(), c.plain) << c.name;
    EXPECT_EQ(name.Text(), c.name);
    // A plain name goes into its line as it is; any other is changed in the link at least.
    std::string buffer;
    const std::string line(ListingEntry(buffer, name, true));
    // HREF stands after the 4 characters of the BR tag and the 3 that open the A tag, so an
    // unchanged name is found at 7. A name such as a* becomes a%2A in the link and is not found.
    EXPECT_EQ(line.find("HREF=\"" + c.name + "\""), c.plain ? 7u : std::string::npos) << c.name;
  }
}

TEST(ListingHtmlTest, Footer) {
  EXPECT_EQ(ListingFooterServedBy(), "<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n");
  EXPECT_EQ(kListingFooterEnd, "</BODY>\r\n</HTML>");
}

// HtmlEscape does not recognise existing entities, so text must be escaped exactly once.
// PercentEncode turns a slash into %2F, so it suits single names and not whole paths.
TEST(ListingHtmlTest, EscapesAndEncodings) {
  EXPECT_EQ(HtmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
  EXPECT_EQ(HtmlEscape("plain %20 text"), "plain %20 text");
  EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(PercentEncode("a b/c%\\?#\x01\xff"), "a%20b%2Fc%25%5C%3F%23%01%FF");
  EXPECT_EQ(PercentEncode(""), "");
}

// A field without a NUL loses its last character: abc gives ab, and x gives nothing. With a NUL,
// whatever follows it is ignored.
TEST(FFN2STRTest, NameBeforeTheFirstNul) {
  const struct {
    std::string field;
    std::string name;
  } cases[] = {
      {"abc", "ab"},
      {"\0abc"s, ""},
      {"name\0rest"s, "name"},
      {"name\0"s, "name"},
      {"ab\0\0"s, "ab"},
      {"x", ""},
      {"", ""},
      {"\0"s, ""},
      {std::string(259, 'n') + '\0', std::string(259, 'n')},
      {"short\0"s + std::string(254, ' '), "short"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FFN2STR(c.field), c.name) << c.field.size();
    // The view form gives the same name without a copy: it starts where the field starts.
    const std::string_view view = FFN2STRView(c.field);
    EXPECT_EQ(view, c.name) << c.field.size();
    if (!view.empty()) {
      EXPECT_EQ(view.data(), c.field.data());
    }
  }
}

}  // namespace
}  // namespace tallowmere
