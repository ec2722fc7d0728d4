#include "http/request_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tallowmere {

namespace {

/// How many bytes from `from` come before the first CR or LF (all up to `to` when none does).
std::size_t LineEndIn(const char* from, const char* to) noexcept {
  const std::size_t length = static_cast<std::size_t>(to - from);
  if (length == 0) return 0;  // an empty view may hold no pointer at all
  // Two library searches cost less than a walk byte by byte: first the LF, then a CR before it.
  const auto* lf = static_cast<const char*>(std::memchr(from, '\n', length));
  const std::size_t limit = lf ? static_cast<std::size_t>(lf - from) : length;
  const auto* cr = static_cast<const char*>(std::memchr(from, '\r', limit));
  return cr ? static_cast<std::size_t>(cr - from) : limit;
}

/// The value of the field whose colon stands at `colon`: the blanks around it dropped, up to the
/// line's end. A lone CR or LF ends the value too, so a value never carries a line break.
std::string_view FieldValueAfter(std::string_view request, std::size_t colon) noexcept {
  const std::size_t size = request.size();
  const char* const base = request.data();
  std::size_t start = colon + 1;
  while (start < size && IsBlankOrTab(base[start])) ++start;
  std::size_t last = start + LineEndIn(base + start, base + size);
  while (last > start && IsBlankOrTab(base[last - 1])) --last;
  return request.substr(start, last - start);
}

/// The bytes of a request path that go into the local path as they are: all but the ones the
/// walk treats apart (the target's end, escapes, separators and dots).
struct PlainPathBytes {
  bool byByte[256] = {};
  constexpr PlainPathBytes() {
    for (int c = 0; c < 256; ++c) byByte[c] = true;
    for (const char c : std::string_view("? %/.\\")) byByte[static_cast<unsigned char>(c)] = false;
  }
};
constexpr PlainPathBytes kPlainPathByte;

}  // namespace

std::string HeaderValue(std::string_view request, std::string_view name) {
  std::string_view value;
  std::string_view* const values[] = {&value};
  HeaderValues(request, HeaderNameSet{name}, values);
  return std::string(value);
}

void HeaderValues(std::string_view request, const HeaderNameSet& names,
                  std::span<std::string_view* const> values) {
  const std::size_t count = std::min(names.Size(), values.size());
  for (std::size_t i = 0; i < count; ++i) *values[i] = {};
  // A bit for each name not found yet; a line is tried only against those among them that begin
  // with its first letter, so most lines cost one table look-up.
  uint32_t open = count == 0 ? 0 : (uint32_t{1} << count) - 1;
  const std::size_t size = request.size();
  const char* const base = request.data();
  // A match needs CR LF, the name and the colon; the request line has no CR LF before it, so it
  // can never match, and "X-Host:" fails because its name does not follow the line end directly.
  // Only a CR can begin a match; the search jumps from one to the next, and every line is tried
  // against each name not found yet, so the first occurrence of each wins.
  for (std::size_t p = 0; open != 0 && p + 2 < size; ++p) {
    const void* cr = std::memchr(base + p, '\r', size - 2 - p);
    if (cr == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    if (base[p + 1] != '\n') continue;
    const std::size_t line = p + 2;
    for (uint32_t candidates = names.NamesStartingWith(base[line]) & open; candidates != 0;
         candidates &= candidates - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(candidates));
      const std::string_view name = names[i];
      const std::size_t colon = line + name.size();
      if (colon >= size || base[colon] != ':') continue;
      if (!EqualsIgnoringCase(request.substr(line, name.size()), name)) continue;
      *values[i] = FieldValueAfter(request, colon);
      open &= ~(uint32_t{1} << i);
      break;  // the colon's place tells the names apart: no other can match this line
    }
  }
}

std::size_t AllHeaderValues(std::string_view request, std::string_view name,
                            std::span<std::string_view> values) {
  std::size_t count = 0;
  const std::size_t size = request.size();
  const char* const base = request.data();
  // As HeaderValues: a field begins right after CR LF, so the request line never matches.
  for (std::size_t p = 0; count < values.size() && p + 2 < size; ++p) {
    const void* cr = std::memchr(base + p, '\r', size - 2 - p);
    if (cr == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    if (base[p + 1] != '\n') continue;
    const std::size_t line = p + 2;
    const std::size_t colon = line + name.size();
    if (colon >= size || base[colon] != ':') continue;
    if (!EqualsIgnoringCase(request.substr(line, name.size()), name)) continue;
    values[count++] = FieldValueAfter(request, colon);
  }
  return count;
}

std::size_t RequestHeadEnd(std::string_view text, std::size_t from, bool* bareLineFeed) noexcept {
  // An empty line is a line feed followed at once by another, or by CR LF. A search resumed
  // after more arrived starts two bytes back, where such an end may have begun.
  const std::size_t size = text.size();
  std::size_t at = from > 2 ? from - 2 : 0;
  while (at < size) {
    const void* lf = std::memchr(text.data() + at, '\n', size - at);
    if (lf == nullptr) return std::string_view::npos;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    if (bareLineFeed && (i == 0 || text[i - 1] != '\r')) *bareLineFeed = true;
    if (i + 1 < size && text[i + 1] == '\n') {
      if (bareLineFeed) *bareLineFeed = true;  // the second of two line feeds in a row
      return i + 2;
    }
    if (i + 2 < size && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
    at = i + 1;
  }
  return std::string_view::npos;
}

bool HasBareLineFeed(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
    if (lf == nullptr) return false;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    if (i == 0 || text[i - 1] != '\r') return true;
    at = i + 1;
  }
  return false;
}

std::string WithCrLfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::size_t RequestLineEnd(std::string_view request) noexcept {
  return LineEndIn(request.data(), request.data() + request.size());
}

std::string_view RequestPathInLine(std::string_view line) noexcept {
  const std::size_t p = line.find('/');
  if (p == std::string_view::npos) return {};
  std::size_t q = p;
  while (q < line.size() && line[q] != ' ' && line[q] != '?') ++q;
  return line.substr(p, q - p);
}

std::string_view RequestPathView(std::string_view request) noexcept {
  // Only the request line is searched, so neither the start nor the end can come from a header.
  return RequestPathInLine(request.substr(0, RequestLineEnd(request)));
}


std::string RequestToLocalPath(std::string_view request, std::size_t start) {
  const std::size_t length = request.size();
  std::string result;
  // Escaped dots can still stand next to each other or next to literal ones; no run may survive,
  // or the path could climb out of its site folder. So a dot never follows a dot in the result,
  // and a path that does not begin with a separator gets one in front.
  auto keep = [&result](char c) {
    if (result.empty() && c != '\\') result.push_back('\\');
    if (c == '.' && result.back() == '.') return;
    result.push_back(c);
  };
  // The walk begins right after the method and the one character that follows it (index 4 for
  // GET); the last character of the text is never examined (in a complete request it is the LF).
  for (std::size_t i = start; i + 1 < length; ++i) {
    // A run of bytes that stand for themselves goes in whole.
    std::size_t run = i;
    while (run + 1 < length && kPlainPathByte.byByte[static_cast<unsigned char>(request[run])]) ++run;
    if (run > i) {
      if (result.empty()) result.push_back('\\');
      result.append(request.data() + i, run - i);
      i = run - 1;
      continue;
    }
    const char c = request[i];
    if (c == '?' || c == ' ') break;
    if (c == '%') {
      // A digit beyond the end reads as empty text and counts 0.
      const std::string_view none;
      const int high = HexDigitValue(i + 1 < length ? request.substr(i + 1, 1) : none);
      const int low = HexDigitValue(i + 2 < length ? request.substr(i + 2, 1) : none);
      // The decoded byte goes in as it is, NUL and separators included: the path layer refuses
      // NUL and takes both slashes as separators, and the dot rule still holds for it.
      keep(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '/') {
      keep('\\');
    } else if (c == '.') {
      if (i + 1 >= length || request[i + 1] != '.') keep('.');
    } else {
      keep(c);
    }
  }
  return result;
}

int16_t HexDigitValue(std::string_view text) {
  return static_cast<int16_t>(text.empty() ? 0 : HexDigitOf(text.front()));
}

std::string FileExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::string(path);
  return std::string(path.substr(dot + 1));
}

int64_t MinOf(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace tallowmere
