#pragma once
// The referrer log "logs\refer.log": one line per request referred from another site, appended
// by name. Never fails the server: a line that cannot be written is dropped with one warning.
// Shared by every loop: a line is appended in one write to a file opened for appending, so lines
// of two loops never interleave.

#include <atomic>
#include <string_view>

namespace tallowmere {

/// The referrer log's writer.
class ReferrerLog {
 public:
  /// Appends `line` and CR LF.
  void Write(std::string_view line);

 private:
  std::atomic<bool> warned_{false};
};

}  // namespace tallowmere
