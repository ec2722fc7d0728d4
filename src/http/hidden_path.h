#pragma once
// Dotfiles: whether a request's local path names one, and whether a listing entry is one. A
// served folder hides them unless asked to show them, since ".git", ".env" and their kind hold
// what was never meant to be published. Pure: looks at the text alone.

#include <string_view>

namespace tallowmere {

/// Whether the local path `localPath` (as RequestToLocalPath makes it: "\a\.b\c") goes through or
/// to a name starting with "." ("." alone aside: it names the folder it is in, and a request's
/// ".." is written so). Both "\" and "/" separate names, since a decoded %2F stays a "/"
/// in the local path and the path layer splits there too. A first name ".well-known", in that
/// case exactly, is not hidden: it is where certificate authorities and other services look.
bool NamesHiddenPath(std::string_view localPath) noexcept;

/// Whether a listing entry named `name` is hidden: it starts with ".". The "." and ".." entries
/// start so too; whether to show them is the listing's own business.
bool IsHiddenEntryName(std::string_view name) noexcept;

}  // namespace tallowmere
