#pragma once
// Stateless helpers that take a request text apart. Texts are bytes, one character per byte;
// none of these touches a file, a socket or the clock, and none fails on any text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/ascii_bytes.h"

namespace tallowmere {

/// The value of header `name` (matched without regard to case, first occurrence wins): the name
/// must start a line (right after CR LF) and be followed by ":"; the value is what follows after
/// any blanks or tabs, up to the CR LF, without trailing blanks or tabs. Empty when absent.
std::string HeaderValue(std::string_view request, std::string_view name);

/// Up to 16 header names to read in one pass, with the names each first letter may begin worked
/// out when the set is made (at compile time, for a constant set).
class HeaderNameSet {
 public:
  static constexpr std::size_t kMaxNames = 16;

  constexpr HeaderNameSet(std::initializer_list<std::string_view> names) noexcept {
    for (const std::string_view name : names) {
      if (count_ == kMaxNames) break;
      const char upper = name.empty() ? '\0' : UpperAsciiByte(name.front());
      if (upper >= 'A' && upper <= 'Z')
        byLetter_[static_cast<std::size_t>(upper - 'A')] |= static_cast<uint16_t>(1u << count_);
      names_[count_++] = name;
    }
  }
  constexpr std::size_t Size() const noexcept { return count_; }
  constexpr std::string_view operator[](std::size_t index) const noexcept { return names_[index]; }
  /// A bit for each name (bit i for the name at i) that begins with the letter `c`, in either
  /// case; 0 for any other byte. A line is then tried against those names alone.
  constexpr uint16_t NamesStartingWith(char c) const noexcept {
    const char upper = UpperAsciiByte(c);
    return upper >= 'A' && upper <= 'Z' ? byLetter_[static_cast<std::size_t>(upper - 'A')] : 0;
  }

 private:
  std::array<uint16_t, 26> byLetter_{};
  std::array<std::string_view, kMaxNames> names_{};
  std::size_t count_ = 0;
};

/// The values of the headers `names` from one pass over `request`: `*values[i]` becomes what
/// HeaderValue(request, names[i]) gives, as a view into `request`; `values` has one entry per
/// name.
void HeaderValues(std::string_view request, const HeaderNameSet& names,
                  std::span<std::string_view* const> values);

/// Every value of the header `name` in `request`, in order, as HeaderValue reads one: up to
/// `values.size()` of them go into `values`; how many did. For the fields a list may be split
/// over.
std::size_t AllHeaderValues(std::string_view request, std::string_view name,
                            std::span<std::string_view> values);

/// Where the head that starts `text` ends: the index just past its first empty line, a line
/// ending in LF or in CR LF. The search begins at `from`, which must hold no end yet but may stop
/// inside one (the caller passes what it searched before); npos when the head has not ended.
/// With `bareLineFeed`, it is set when a line feed the search met has no CR before it (left as
/// it was otherwise, so a search resumed after more arrived adds to what the earlier ones saw).
std::size_t RequestHeadEnd(std::string_view text, std::size_t from = 0,
                           bool* bareLineFeed = nullptr) noexcept;

/// Whether `text` holds a line feed with no carriage return before it.
bool HasBareLineFeed(std::string_view text) noexcept;

/// `text` with every bare line feed made CR LF, so that a head whose lines end in LF alone reads
/// as any other.
std::string WithCrLfLineEnds(std::string_view text);

/// Where the request line ends: the index of the first CR or LF, or the text's length.
std::size_t RequestLineEnd(std::string_view request) noexcept;

/// The target's path as the client wrote it, as a view into `request`: from the first "/" up to
/// a blank, "?", CR or LF, undecoded. Never runs past the end of the request line.
std::string_view RequestPathView(std::string_view request) noexcept;

/// RequestPathView of a request whose line, up to RequestLineEnd, is `line`.
std::string_view RequestPathInLine(std::string_view line) noexcept;

/// The decoded request path below a site folder, "\"-separated: empty or starting with "\",
/// never holding two dots in a row, so it can only name the folder or something inside it. The
/// target is read from index `start` (4: after "GET" and its blank; 5 after "HEAD").
std::string RequestToLocalPath(std::string_view request, std::size_t start = 4);

/// The value 0 to 15 of the hexadecimal digit that starts `text`; 0 for anything else.
int16_t HexDigitValue(std::string_view text);

/// The text after the last "." of `path` (the whole path when it has none).
std::string FileExtension(std::string_view path);

int64_t MinOf(int64_t a, int64_t b);

}  // namespace tallowmere
