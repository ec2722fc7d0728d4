#include "http/hidden_path.h"

namespace tallowmere {

namespace {

constexpr bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

}  // namespace

bool NamesHiddenPath(std::string_view localPath) noexcept {
  constexpr std::string_view kWellKnown = "\\.well-known";
  std::size_t i = 0;
  // Only the very first name may be the exception: "\a\.well-known" is a dotfile like any other.
  if (localPath.starts_with(kWellKnown) &&
      (localPath.size() == kWellKnown.size() || IsSeparator(localPath[kWellKnown.size()]))) {
    i = kWellKnown.size();
  }
  // A name starts at the beginning or right after a separator.
  for (bool nameStart = true; i < localPath.size(); ++i) {
    const char c = localPath[i];
    // "." alone names the folder it stands in (a request's ".." becomes it), not a dotfile.
    const bool self = i + 1 == localPath.size() || IsSeparator(localPath[i + 1]);
    if (nameStart && c == '.' && !self) return true;
    nameStart = IsSeparator(c);
  }
  return false;
}

bool IsHiddenEntryName(std::string_view name) noexcept { return name.starts_with('.'); }

}  // namespace tallowmere
