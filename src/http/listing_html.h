#pragma once
// The texts of a directory listing page, piece by piece, with client and file-system text
// escaped where it is printed. Pure text: never reads a folder, never sends.

#include <string>
#include <string_view>

namespace tallowmere {

/// `text` with & < > " ' written as HTML character references.
std::string HtmlEscape(std::string_view text);

/// `name` with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX (upper-case hex).
std::string PercentEncode(std::string_view name);

/// The characters of `FFName` before its first NUL, looking only at positions 1 to length - 1,
/// as a view into `FFName`: the listing reads every entry's name this way and copies it only
/// into the line it sends.
std::string_view FFN2STRView(std::string_view FFName);

/// The top of the page: HTML, BODY, the heading with host and raw path (both escaped), HR.
std::string ListingTop(std::string_view HTTPDomain, std::string_view rawPath);

/// An entry's name and whether it is plain: every byte one of A-Z a-z 0-9 - . _ ~, so that it
/// goes into its line unchanged, link and text alike (the usual file name). The name is walked
/// once, here.
class EntryName {
 public:
  explicit EntryName(std::string_view text);
  std::string_view Text() const { return text_; }
  /// Whether the name needs neither percent-encoding nor HTML escaping.
  bool Plain() const { return plain_; }

 private:
  std::string_view text_;
  bool plain_;
};

/// One entry's line, the link to `name` with the file or folder icon, written over the contents
/// of `line`, whose memory serves every entry of a listing in turn. The line is the view, which
/// points into `line`; what `line` holds past it is left over from earlier lines.
std::string_view ListingEntry(std::string& line, const EntryName& name, bool isFile);

/// The two footer pieces: "Served by" the server's name, then the end of the page.
std::string ListingFooterServedBy();
extern const std::string_view kListingFooterEnd;

}  // namespace tallowmere
