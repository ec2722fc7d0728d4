#include "site/link_rule.h"

namespace tallowmere {

bool LinkVerdicts::Inside(const SiteRoot* root, std::string_view rootPath,
                          const ResolvedEntry& entry) {
  Entry& kept = entries_[Place(entry.identity)];
  if (kept.used && kept.identity == entry.identity && kept.rootLength == rootPath.size() &&
      kept.path == entry.posix) {
    return kept.inside;
  }
  ++checks_;
  const bool inside = StaysInsideRoot(root, rootPath, entry.posix);
  kept.identity = entry.identity;
  kept.path = entry.posix;
  kept.rootLength = rootPath.size();
  kept.inside = inside;
  kept.used = true;
  return inside;
}

bool StaysInsideRoot(const SiteRoot* root, std::string_view rootPath, std::string_view path) {
  // Resolution writes every path below a site folder as the folder's own path and what follows;
  // anything else is no path of this site.
  if (!path.starts_with(rootPath)) return false;
  std::string_view relative = path.substr(rootPath.size());
  if (!relative.empty() && relative.front() != '/' && !rootPath.ends_with('/')) return false;
  if (root != nullptr) return root->held.Check(relative) == Containment::kInside;
  ContainedRoot opened;
  std::string ignored;  // a folder that cannot be opened holds nothing to serve
  if (!opened.Open(std::string(rootPath), ignored)) return false;
  return opened.Check(relative) == Containment::kInside;
}

}  // namespace tallowmere
