#pragma once
// Which precompressed copies of a file may be sent in its place. Pure: decides from the facts a
// probe gathered (platform/sidecar_probe.h), never looks at the file system itself.

#include "platform/content_coding.h"
#include "platform/sidecar_probe.h"

namespace tallowmere {

/// The codings whose copy may stand in for the file: the file is there and regular, and the
/// copy is a regular file itself (no link, folder or FIFO) modified no earlier than the file, to
/// the nanosecond. A copy older than its file was made from an earlier version and is stale.
CodingSet UsableSidecars(const SidecarFacts& facts) noexcept;

}  // namespace tallowmere
