#pragma once
// Whether the field lines of a request head can be read for sure: every line a name, a colon and
// a value, and the fields that frame a body (Content-Length, Transfer-Encoding) telling one
// thing. Pure text: never reads past the head, never allocates.

#include <cstddef>
#include <span>
#include <string_view>

#include "http/request_text.h"

// A head that fails here could be read one way by this server and another by whatever stands in
// front of it: a blank before the colon, a folded line, or two lengths would hide or invent a
// body, and a body read as the next request is a request nobody sent.

namespace tallowmere {

/// Whether `c` is a token character of HTTP (RFC 9110, tchar): what a field name and a method
/// are made of.
bool IsTokenByte(char c) noexcept;

/// Whether every field line of `head` (a request text with CR LF line ends, up to and including
/// the empty line that ends it) is sound: no line begins with a blank or a tab (a folded value);
/// every line holds a colon after a nonempty name of token characters alone; no value holds a NUL
/// or a CR that does not end its line; every Content-Length is a run of decimal digits (a list of
/// equal ones counts as one), all of them equal; and no Transfer-Encoding is empty.
bool FieldLinesSound(std::string_view head) noexcept;

/// The common case of a request's reading in one pass: when `head` is one whole sound head and
/// nothing after it (its field lines sound as FieldLinesSound says, its request line ending in
/// CR LF, its empty line its last bytes), sets `*values[i]` to what HeaderValues gives for
/// names[i] and returns true. Any other text returns false, with the values unspecified: the
/// caller reads it with the general helpers. Every LF of `head` must follow a CR.
bool ReadSoundHead(std::string_view head, const HeaderNameSet& names,
                   std::span<std::string_view* const> values) noexcept;

}  // namespace tallowmere
