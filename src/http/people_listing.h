#pragma once
// The listing page of a served folder (--serve DIR), made for people: readable on a phone, with
// each entry's size and date, folders marked by their slash. The options mode keeps its own page
// (listing_html.h). Pure text, piece by piece: never reads a folder, never sends.

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowmere {

/// The top of the page for the folder at `rawPath` (the request's path as sent, without its
/// query) on `host`: the head with its title and style, the heading, the table's head row, and
/// below the root (`atRoot` false) the row that leads up.
std::string PeopleListingTop(std::string_view host, std::string_view rawPath, bool atRoot);

/// One entry's row, written over the contents of `line`, whose memory serves every entry of a
/// listing in turn: the link to `name` (percent-encoded; a folder's ends with "/"), the name
/// (HTML-escaped), the size (`-` for a folder) and the modification time `mtimeSeconds` (seconds
/// since 1970, shown in UTC). The row is the view, which points into `line`.
std::string_view PeopleListingEntry(std::string& line, std::string_view name, bool isFolder,
                                    int64_t size, int64_t mtimeSeconds);

/// The end of the page: the table closed, the footer, the document closed.
std::string PeopleListingFooter();

/// `bytes` for people: "0 B" to "1023 B", then KiB, MiB, GiB, TiB, PiB, EiB with one decimal
/// below ten ("1.5 KiB") and none from ten up ("118 MiB"), rounded to nearest.
std::string HumanSize(int64_t bytes);

/// The UTC date and time of `unixSeconds` to the minute: "2026-12-25 03:35".
std::string UtcMinute(int64_t unixSeconds);

}  // namespace tallowmere
