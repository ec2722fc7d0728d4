#pragma once
// The entity tag of a body sent in a content coding: each coding of one file version is a
// representation of its own, so a client holding one never gets "not modified" for another.
// Pure: builds text only.

#include <string>
#include <string_view>

#include "platform/content_coding.h"

namespace tallowmere {

/// The strong entity tag of the body in `coding`, made from `tag`, the quoted strong tag of the
/// same bytes as they are ("801-2a-1f-6b9c3a" in quotes): "-br", "-zst" or "-gz" goes before the
/// closing quote. The file tags are hexadecimal digits and dashes, and r, z, s, t and g are none,
/// so a coded tag never equals a file's tag, nor one of another coding. Identity keeps `tag`; a
/// `tag` without a closing quote gets the ending at its end.
std::string CodedEtag(std::string_view tag, ContentCoding coding);

/// What the tag of a body in `coding` adds before the closing quote ("" for Identity).
std::string_view CodedEtagEnding(ContentCoding coding) noexcept;

}  // namespace tallowmere
