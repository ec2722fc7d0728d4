/*
 * Looks a built-in icon up by name, ignoring case; an unknown name gives an empty view.
 */
#include "site/built_in_icons.h"

#include "platform/ascii_bytes.h"

namespace tallowmere {

std::string_view BuiltInIcon(std::string_view name) {
  for (const BuiltInFile& file : BuiltInIconFiles()) {
    if (EqualsIgnoringCase(file.name, name)) return file.bytes;
  }
  return {};
}

}  // namespace tallowmere
