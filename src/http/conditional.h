#pragma once
// What a file answer is to be, decided from the request's conditional and range fields and the
// file's validators: the whole file, a part of it, "not modified", or "range not satisfiable".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_identity.h"

namespace tallowmere {

/// The validators of one version of a file.
struct FileValidators {
  /// Strong entity tag, quotes included: the file's device, inode, size and modification time in
  /// nanoseconds, so a rewrite within the same second is a new tag.
  std::string etag;
  /// The modification time as an HTTP date.
  std::string lastModified;
  /// The moment lastModified names, in seconds since 1970.
  int64_t modifiedSeconds = 0;
};

/// The validators of the file version `identity` describes.
FileValidators ValidatorsOf(const FileIdentity& identity);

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
