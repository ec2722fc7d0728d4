#pragma once
// The two table lookups of request handling, on the tables alone.

#include <span>
#include <string>
#include <string_view>

namespace tallowmere {

/// The site folder for host `HTTPDomain`: the first entry whose name equals the upper-cased host,
/// or the first empty name; an entry without a folder stands for the entry before it (once).
/// Empty when that leaves no folder (including a step back from entry 0). The text is the table's
/// own, so it changes with the next load.
const std::string& LookupDomain(std::span<const std::string> DomainNames,
                         std::span<const std::string> DomainFolders, std::string_view HTTPDomain);

/// The content type for `Extension`: the first entry whose extension matches without regard to
/// case, else the last entry before the first one with an empty type; an empty table gives
/// "application/octet-stream".
std::string LookupMimeType(std::span<const std::string> MimeExtensions,
                           std::span<const std::string> MimeTypes, std::string_view Extension);

}  // namespace tallowmere
