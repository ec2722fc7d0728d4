#pragma once
// A field the operator adds to every answer, written "Name: value" on the command line
// (--header) or in options\http.dat (header). Pure: text in, the field or nothing out.

#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

/// One added field, its name as written and its value without the blanks around it.
struct ExtraHeader {
  std::string name;
  std::string value;

  bool operator==(const ExtraHeader&) const = default;
};

/// Whether `c` may stand in a field name (a token character of HTTP).
bool IsTokenChar(char c) noexcept;

/// The field `text` spells: a name of one or more token characters, a colon, then a value in
/// which no CR, LF or NUL may stand, so the field can never end the head early or hide a second
/// one. Blanks and tabs around the value are dropped. Nothing when `text` is no such field.
std::optional<ExtraHeader> ParseExtraHeader(std::string_view text);

}  // namespace tallowmere
