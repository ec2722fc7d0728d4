#pragma once
// The MIME table as file answers consult it: hashed once per load instead of scanned per answer.
// Never answers otherwise than the walk of the table as loaded would.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tallowmere {

/// The content type of each extension in one loaded MIME table, with the same answers as the
/// table's scan (first entry matching without regard to case, else the last entry before the
/// first empty type), found by hashing so that a full table of a thousand types costs a file
/// answer no more than a short one. Build it again after every change to the table.
class MimeTypeIndex {
 public:
  /// Indexes the table: every extension before the scan's stopping point, the first of equal
  /// ones winning, and the answer for any other extension.
  void Build(std::span<const std::string> MimeExtensions, std::span<const std::string> MimeTypes);
  /// The content type for `Extension` in the table last built; "application/octet-stream"
  /// before any build and for an empty table.
  const std::string& Find(std::string_view Extension) const;

 private:
  std::unordered_map<std::string, std::string> types_;  // upper-cased extension -> type
  std::string fallback_ = "application/octet-stream";
};

}  // namespace tallowmere
