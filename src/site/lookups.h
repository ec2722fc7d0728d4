#pragma once
// The host lookup of request handling, on the domain table alone. Pure: never allocates, never
// touches the file system; the folder it gives is the table's own text.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowmere {

/// The site folder for host `HTTPDomain`: the first entry whose name equals the upper-cased host;
/// else, for a host with a port ("two.localhost:8080", "[::1]:8080"), the first entry whose name
/// equals the host without it (a name written with a port matches that port alone); else the
/// first empty name. An entry without a folder stands for the entry before it (once).
/// Empty when that leaves no folder (including a step back from entry 0). The text is the table's
/// own, so it changes with the next load.
const std::string& LookupDomain(std::span<const std::string> DomainNames,
                         std::span<const std::string> DomainFolders, std::string_view HTTPDomain);

/// The index of the entry whose folder LookupDomain gives, or nothing when it gives none.
std::optional<std::size_t> LookupDomainIndex(std::span<const std::string> DomainNames,
                                             std::span<const std::string> DomainFolders,
                                             std::string_view HTTPDomain);

}  // namespace tallowmere
