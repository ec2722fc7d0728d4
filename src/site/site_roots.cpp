#include "site/site_roots.h"

#include <optional>

#include "platform/win_path.h"
#include "site/configuration.h"

namespace tallowmere {

void OpenSiteRoots(Configuration& config) {
  config.siteRoots = {};
  if (config.http.FollowLinks) return;
  for (std::size_t i = 0; i < config.domainFolders.size(); ++i) {
    const std::string& folder = config.domainFolders[i];
    if (folder.empty()) continue;
    // A folder named by more than one record is held once.
    bool shared = false;
    for (std::size_t j = 0; j < i && !shared; ++j) {
      if (config.domainFolders[j] == folder && config.siteRoots[j]) {
        config.siteRoots[i] = config.siteRoots[j];
        shared = true;
      }
    }
    if (shared) continue;
    const std::optional<ResolvedEntry> entry = ResolveWinPathEntry(folder);
    if (!entry || !entry->folder) continue;
    auto root = std::make_shared<SiteRoot>();
    root->posix = entry->posix;
    std::string ignored;  // a folder that cannot be held is opened again when a check needs it
    if (root->held.Open(root->posix, ignored)) config.siteRoots[i] = std::move(root);
  }
}

}  // namespace tallowmere
