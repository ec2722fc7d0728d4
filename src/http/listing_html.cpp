#include "http/listing_html.h"

#include <cstring>

#include "platform/ascii_bytes.h"
#include "http/identity.h"

namespace tallowmere {

const std::string_view kListingFooterEnd = "</BODY>\r\n</HTML>";

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

namespace {

/// Whether byte `c` stands for itself both in a percent-encoded link and in HTML text.
constexpr bool Unreserved(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

/// Unreserved as a table, so that the test for a plain name costs one load per byte.
struct UnreservedTable {
  bool byByte[256] = {};
  constexpr UnreservedTable() {
    for (int c = 0; c < 256; ++c) byByte[c] = Unreserved(static_cast<unsigned char>(c));
  }
};
constexpr UnreservedTable kUnreserved;

}  // namespace

std::string PercentEncode(std::string_view name) {
  std::string encoded;
  encoded.reserve(name.size());
  AppendHexEscaped(encoded, name, "%", [](unsigned char byte) { return !Unreserved(byte); });
  return encoded;
}

std::string_view FFN2STRView(std::string_view FFName) {
  if (FFName.size() <= 1) return {};
  // The field's last character is never looked at: a name that fills the field ends with it.
  const std::string_view examined = FFName.substr(0, FFName.size() - 1);
  const std::size_t nul = examined.find('\0');
  return examined.substr(0, nul);
}


std::string ListingTop(std::string_view HTTPDomain, std::string_view rawPath) {
  std::string top = "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: ";
  top += HtmlEscape(HTTPDomain);
  top += HtmlEscape(rawPath);
  top += "</H1>\r\n<HR>\r\n";
  return top;
}

EntryName::EntryName(std::string_view text) : text_(text), plain_(true) {
  for (const char c : text) {
    if (!kUnreserved.byByte[static_cast<unsigned char>(c)]) {
      plain_ = false;
      break;
    }
  }
}

std::string_view ListingEntry(std::string& line, const EntryName& entry, bool isFile) {
  const std::string_view name = entry.Text();
  constexpr std::string_view kStart = "<BR><A HREF=\"";
  constexpr std::string_view kFileIcon = "\"><IMG SRC=\"/?WS=Binary.gif\" BORDER=0>";
  constexpr std::string_view kFolderIcon = "\"><IMG SRC=\"/?WS=Folder.gif\" BORDER=0>";
  constexpr std::string_view kEnd = "</A>\r\n";
  static_assert(kFileIcon.size() == kFolderIcon.size());
  const std::string_view icon = isFile ? kFileIcon : kFolderIcon;
  if (entry.Plain()) {
    // The usual name: the line is written straight into the buffer, which only ever grows, so
    // a listing of many names allocates once; the view covers this line alone.
    const std::size_t total = kStart.size() + name.size() + icon.size() + name.size() + kEnd.size();
    if (line.size() < total) line.resize(total);
    char* out = line.data();
    std::memcpy(out, kStart.data(), kStart.size());
    out += kStart.size();
    std::memcpy(out, name.data(), name.size());
    out += name.size();
    std::memcpy(out, icon.data(), icon.size());
    out += icon.size();
    std::memcpy(out, name.data(), name.size());
    out += name.size();
    std::memcpy(out, kEnd.data(), kEnd.size());
    return std::string_view(line.data(), total);
  }
  // The link target is percent-encoded so any stored name survives as one relative URL; both
  // it and the visible name are escaped so a name can never close the tag it stands in.
  line.assign(kStart);
  line += HtmlEscape(PercentEncode(name));
  line += icon;
  line += HtmlEscape(name);
  line += kEnd;
  return line;
}

std::string ListingFooterServedBy() {
  std::string footer = "<BR><FONT SIZE=-1><I>Served by ";
  footer += ServerIdentity;
  footer += "</I></FONT>\r\n";
  return footer;
}

}  // namespace tallowmere
