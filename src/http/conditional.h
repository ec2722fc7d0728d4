#pragma once
// What a file answer is to be, decided from the request's conditional and range fields and the
// file's validators: the whole file, a part, "not modified" or "range not satisfiable". Pure:
// never touches the file or the clock.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/http_date.h"
#include "platform/content_coding.h"

namespace tallowmere {

/// What tells one version of a file from another, as its status shows it.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
};

/// The validators of one version of a file, held in place: every file answer makes them, and
/// none of it needs the heap.
class FileValidators {
 public:
  /// The validators of the file version `version`; of its bytes in `coding` when that is not
  /// Identity, whose tag then ends as CodedEtag says (a tag of its own per representation).
  explicit FileValidators(const FileVersion& version,
                          ContentCoding coding = ContentCoding::Identity) noexcept;

  /// Strong entity tag, quotes included: the file's device, inode, size and modification time
  /// in nanoseconds, in hexadecimal, so a rewrite within the same second is a new tag.
  std::string_view Etag() const noexcept { return {etag_, etagLength_}; }
  /// The modification time as an HTTP date.
  std::string_view LastModified() const noexcept { return {date_, sizeof date_}; }
  /// The moment LastModified names, in seconds since 1970.
  int64_t ModifiedSeconds() const noexcept { return modifiedSeconds_; }

 private:
  char etag_[2 + 4 * 16 + 3 + 4];  // quotes, four 64-bit numbers, three dashes, a coding's ending
  std::size_t etagLength_ = 0;
  char date_[kHttpDateLength];
  int64_t modifiedSeconds_ = 0;
};

/// The request fields a file answer depends on, as received ("" when absent).
struct FileConditions {
  std::string_view range;
  std::string_view ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view ifRange;
};

/// The answer a file gets.
struct FilePlan {
  enum Kind { Whole, Partial, NotModified, Unsatisfiable };
  Kind kind = Whole;
  int64_t first = 0;  // 0-based first byte sent (Partial)
  int64_t last = -1;  // 0-based last byte sent, inclusive (Partial)
};

/// Decides the answer for a file of `length` bytes with `validators`. If-None-Match (when
/// present) or else If-Modified-Since can make it NotModified; otherwise the Range field decides,
/// unless an If-Range that does not hold asks for the whole file instead. An unparseable date is
/// ignored.
FilePlan PlanFileAnswer(const FileConditions& request, const FileValidators& validators,
                        int64_t length);

/// Whether the If-None-Match value `list` ("*" or entity tags separated by commas) names `etag`
/// under the weak comparison (a W/ prefix on either side does not count).
bool NoneMatchNames(std::string_view list, std::string_view etag) noexcept;

/// Whether the If-Range value `value` holds for the file: its strong entity tag, or exactly its
/// modification date.
bool IfRangeHolds(std::string_view value, const FileValidators& validators);

}  // namespace tallowmere
