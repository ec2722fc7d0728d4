#pragma once
// The referrer log "logs\refer.log": one line per request referred from another site, appended
// by name. Never fails the server: a line that cannot be written is dropped with one warning.

#include <string_view>

namespace tallowmere {

/// The referrer log's writer.
class ReferrerLog {
 public:
  /// Appends `line` and CR LF.
  void Write(std::string_view line);

 private:
  bool warned_ = false;
};

}  // namespace tallowmere
