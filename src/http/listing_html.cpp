#include "http/listing_html.h"

#include "server/identity.h"

namespace tallowmere {

const std::string_view kListingHeadPieces[4] = {
    "HTTP/1.0 200 Ok\r\n",
    "Connection: Closed\r\n",
    "Content-Type: Text/HTML\r\n",
    "Cache-Control: max-age = 500 seconds\r\n\r\n",
};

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

std::string PercentEncode(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

std::string FFN2STR(std::string_view FFName) {
  if (FFName.size() <= 1) return {};
  // The field's last character is never looked at: a name that fills the field ends with it.
  const std::string_view examined = FFName.substr(0, FFName.size() - 1);
  const std::size_t nul = examined.find('\0');
  return std::string(examined.substr(0, nul));
}

std::string ListingTop(std::string_view HTTPDomain, std::string_view rawPath) {
  std::string top = "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: ";
  top += HtmlEscape(HTTPDomain);
  top += HtmlEscape(rawPath);
  top += "</H1>\r\n<HR>\r\n";
  return top;
}

namespace {

/// Whether `name` is the same percent-encoded and HTML-escaped (the usual file name).
bool NeedsNoEscape(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (!unreserved) return false;
  }
  return true;
}

}  // namespace

std::string ListingEntry(std::string_view name, bool isFile) {
  // The link target is percent-encoded so any stored name survives as one relative URL; both
  // it and the visible name are escaped so a name can never close the tag it stands in.
  std::string line;
  line.reserve(64 + 2 * name.size());
  line += "<BR><A HREF=\"";
  if (NeedsNoEscape(name)) {
    line.append(name);
    line += isFile ? "\"><IMG SRC=\"/?WS=Binary.gif\" BORDER=0>"
                   : "\"><IMG SRC=\"/?WS=Folder.gif\" BORDER=0>";
    line.append(name);
    line += "</A>\r\n";
    return line;
  }
  line += HtmlEscape(PercentEncode(name));
  line += isFile ? "\"><IMG SRC=\"/?WS=Binary.gif\" BORDER=0>"
                 : "\"><IMG SRC=\"/?WS=Folder.gif\" BORDER=0>";
  line += HtmlEscape(name);
  line += "</A>\r\n";
  return line;
}

std::string ListingFooterServedBy() {
  std::string footer = "<BR><FONT SIZE=-1><I>Served by ";
  footer += ServerIdentity;
  footer += "</I></FONT>\r\n";
  return footer;
}

}  // namespace tallowmere
