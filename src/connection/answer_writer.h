#pragma once
// The one writer of answers: the head, then the body in pieces with the pump before every piece
// after the first, chunked when the answer says so. Owns the framing of the body on the wire
// and counts what the access log tells; never builds a head, never decides whether the
// connection stays.

#include <cstdint>

#include "platform/task.h"
#include "platform/transport.h"
#include "site/answer.h"

namespace tallowmere {

/// What writing an answer gave.
struct Written {
  int64_t bodyBytes = 0;  // body bytes queued (the chunk framing not counted)
  bool whole = true;      // the body went out as announced; false: the connection broke
};

/// Queues `answer` on `transport` when it needs no pump (no body, text, a file range within one
/// piece); true when it did. The connection then only has to wait for it to leave.
bool WriteAtOnce(Transport& transport, Answer& answer, Written& written);

/// Writes `answer` on `transport`, pumping between pieces. `answer` outlives the writing (its
/// caller awaits it).
Task WriteStreamed(Transport& transport, Answer& answer, Written& written);

}  // namespace tallowmere
