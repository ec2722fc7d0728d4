#include "http/people_listing.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "platform/ascii_bytes.h"
#include "http/listing_html.h"
#include "http/identity.h"

namespace tallowmere {

namespace {

// Small enough to go out with the top in one piece; dark when the reader's system is.
constexpr std::string_view kStyle =
    "body{font:16px/1.5 system-ui,sans-serif;margin:0 auto;max-width:60em;padding:.5em 1em;"
    "color:#222;background:#fff}"
    "h1{font-size:1.3em;font-weight:600;overflow-wrap:anywhere}"
    "a{color:#0b5cad;text-decoration:none}a:hover{text-decoration:underline}"
    "table{width:100%;border-collapse:collapse}"
    "th,td{padding:.3em .5em;border-bottom:1px solid #ddd;text-align:left;vertical-align:top}"
    "td:first-child{overflow-wrap:anywhere}"
    "th:nth-child(n+2),td:nth-child(n+2){white-space:nowrap;color:#666}"
    "th:nth-child(2),td:nth-child(2){text-align:right}"
    "footer{margin:1em 0;font-size:.85em;color:#888}"
    "@media(prefers-color-scheme:dark){body{background:#161616;color:#ddd}a{color:#7ab7ff}"
    "th,td{border-color:#333}th:nth-child(n+2),td:nth-child(n+2){color:#999}}";

constexpr std::string_view kTableHead =
    "<table>\n<thead><tr><th>Name</th><th>Size</th><th>Modified (UTC)</th></tr></thead>\n"
    "<tbody>\n";

constexpr std::string_view kUpRow = "<tr><td><a href=\"../\">../</a></td><td>-</td><td></td></tr>\n";

/// Room for any size or minute text: "1023 B", "-9223372036854775808-12-31 23:59" and the like.
constexpr std::size_t kFieldRoom = 48;

/// Writes two digits of `value` (0 to 99).
char* TwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

/// Writes HumanSize of `bytes` into `out` (kFieldRoom bytes); gives its end. A negative size,
/// which no entry has, is written "-".
char* WriteHumanSize(char* out, int64_t bytes) {
  if (bytes < 0) {
    *out = '-';
    return out + 1;
  }
  if (bytes < 1024) {
    out = std::to_chars(out, out + 8, bytes).ptr;
    std::memcpy(out, " B", 2);
    return out + 2;
  }
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const auto value = static_cast<uint64_t>(bytes);
  std::size_t unit = 0;
  uint64_t divisor = 1024;
  while (unit + 1 < std::size(kUnits) && value / divisor >= 1024) {
    ++unit;
    divisor *= 1024;
  }
  // Tenths, rounded to nearest: the remainder times ten stays below 2^64 for every divisor.
  const uint64_t tenths = value / divisor * 10 + (value % divisor * 10 + divisor / 2) / divisor;
  if (tenths < 100) {
    out = std::to_chars(out, out + 8, tenths / 10).ptr;
    *out++ = '.';
    *out++ = static_cast<char>('0' + tenths % 10);
  } else {
    const uint64_t whole = value / divisor + (value % divisor >= divisor / 2 ? 1 : 0);
    if (whole >= 1024 && unit + 1 < std::size(kUnits)) {
      // 1023.6 KiB is the next unit's 1.0, never "1024 KiB".
      ++unit;
      out = std::to_chars(out, out + 8, 1).ptr;
      std::memcpy(out, ".0", 2);
      out += 2;
    } else {
      out = std::to_chars(out, out + 8, whole).ptr;
    }
  }
  *out++ = ' ';
  std::memcpy(out, kUnits[unit], 3);
  return out + 3;
}

/// Writes UtcMinute of `unixSeconds` into `out` (kFieldRoom bytes); gives its end.
char* WriteUtcMinute(char* out, int64_t unixSeconds) {
  // Whole days and the second of the day, both rounded towards the past.
  int64_t days = unixSeconds / 86400;
  int64_t second = unixSeconds % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  // The civil date of a day count from 1970-03-01 eras of 400 years (H. Hinnant's algorithm).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  if (year >= 0 && year <= 9999) {
    out = TwoDigits(out, static_cast<int>(year / 100));
    out = TwoDigits(out, static_cast<int>(year % 100));
  } else {
    out = std::to_chars(out, out + 24, year).ptr;  // a time no file has, shown all the same
  }
  *out++ = '-';
  out = TwoDigits(out, month);
  *out++ = '-';
  out = TwoDigits(out, day);
  *out++ = ' ';
  out = TwoDigits(out, static_cast<int>(second / 3600));
  *out++ = ':';
  return TwoDigits(out, static_cast<int>(second / 60 % 60));
}

/// `rawPath` with its percent escapes decoded, for people to read; an escape that is not two
/// hex digits stays as written.
std::string Decoded(std::string_view rawPath) {
  const auto isHex = [](char c) {
    return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  std::string decoded;
  decoded.reserve(rawPath.size());
  for (std::size_t i = 0; i < rawPath.size(); ++i) {
    if (rawPath[i] == '%' && i + 2 < rawPath.size() && isHex(rawPath[i + 1]) &&
        isHex(rawPath[i + 2])) {
      decoded.push_back(static_cast<char>(HexDigitOf(rawPath[i + 1]) * 16 +
                                          HexDigitOf(rawPath[i + 2])));
      i += 2;
    } else {
      decoded.push_back(rawPath[i]);
    }
  }
  return decoded;
}

/// The heading's trail: the root (shown as the host when there is one) and each folder on the
/// way a link, the folder itself plain. Links are made again from the decoded names, so a path
/// sent as "//other.example/" can never become a link to another site.
void AppendTrail(std::string& out, std::string_view host, std::string_view decodedPath) {
  out += "<a href=\"/\">";
  if (!host.empty()) out += HtmlEscape(host);
  out += "/</a>";
  std::string link = "/";
  std::size_t start = 0;
  while (start < decodedPath.size()) {
    std::size_t end = decodedPath.find('/', start);
    if (end == std::string_view::npos) end = decodedPath.size();
    const std::string_view name = decodedPath.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    link += PercentEncode(name);
    link += '/';
    const bool last = decodedPath.find_first_not_of('/', start) == std::string_view::npos;
    if (last) {
      out += HtmlEscape(name);
      out += '/';
    } else {
      out += "<a href=\"";
      out += link;  // percent-encoded: nothing in it needs HTML escaping
      out += "\">";
      out += HtmlEscape(name);
      out += "/</a>";
    }
  }
}

}  // namespace

std::string HumanSize(int64_t bytes) {
  char text[kFieldRoom];
  return std::string(text, WriteHumanSize(text, bytes));
}

std::string UtcMinute(int64_t unixSeconds) {
  char text[kFieldRoom];
  return std::string(text, WriteUtcMinute(text, unixSeconds));
}

std::string PeopleListingTop(std::string_view host, std::string_view rawPath, bool atRoot) {
  const std::string path = Decoded(rawPath);
  std::string top =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Index of ";
  top += HtmlEscape(path);
  top += "</title>\n<style>";
  top += kStyle;
  top += "</style>\n</head>\n<body>\n<h1>Index of ";
  AppendTrail(top, host, path);
  top += "</h1>\n";
  top += kTableHead;
  if (!atRoot) top += kUpRow;
  return top;
}

std::string_view PeopleListingEntry(std::string& line, std::string_view name, bool isFolder,
                                    int64_t size, int64_t mtimeSeconds) {
  char sizeText[kFieldRoom];
  const std::string_view sizeField =
      isFolder ? std::string_view("-")
               : std::string_view(sizeText, WriteHumanSize(sizeText, size) - sizeText);
  char timeText[kFieldRoom];
  const std::string_view timeField(timeText, WriteUtcMinute(timeText, mtimeSeconds) - timeText);
  const std::string_view slash = isFolder ? "/" : "";

  // The buffer keeps its memory from row to row, so a listing of many names allocates once.
  line.clear();
  line += "<tr><td><a href=\"";
  const EntryName entry(name);
  if (entry.Plain()) {
    line += name;
    line += slash;
    line += "\">";
    line += name;
  } else {
    // The link is percent-encoded so any stored name survives as one relative URL (a name with
    // a colon is never read as a scheme); the text is escaped so no name can close its tag.
    line += PercentEncode(name);
    line += slash;
    line += "\">";
    line += HtmlEscape(name);
  }
  line += slash;
  line += "</a></td><td>";
  line += sizeField;
  line += "</td><td>";
  line += timeField;
  line += "</td></tr>\n";
  return line;
}

std::string PeopleListingFooter() {
  std::string footer = "</tbody>\n</table>\n<footer>Served by ";
  footer += ServerIdentity;
  footer += "</footer>\n</body>\n</html>\n";
  return footer;
}

}  // namespace tallowmere
