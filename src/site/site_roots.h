#pragma once
// The site folders as the link rule sees them: each one's POSIX path as resolution writes it,
// held open so the kernel can judge a path beneath it. Opened once per load, shared by every
// loop (a check reads only what the opening set).

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/contained_path.h"

namespace tallowmere {

struct Configuration;

/// One site folder, held open.
struct SiteRoot {
  std::string posix;     // as resolution writes the paths below it: "www", "/srv/site"
  ContainedRoot held;    // the folder itself, for ContainedRoot::Check
};

/// Opens the site folder of every domains.dat record (each folder once) into `config.siteRoots`,
/// when links that leave a site are refused (http.dat followlinks 0, the default); a folder
/// that is missing or cannot be opened gets none, and a check then opens it on the spot.
void OpenSiteRoots(Configuration& config);

}  // namespace tallowmere
