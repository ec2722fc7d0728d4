#pragma once
// The one writer of answers: the head, then the body in pieces with the pump before every piece
// after the first, chunked when the answer says so. Owns the framing of the body on the wire
// and counts what the access log tells; never builds a head, never decides whether the
// connection stays. What changes every second (the Date line) goes into a head the server
// built as it is written, so a head made once per file version stays kept.

#include <cstdint>
#include <string_view>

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
/// piece); true when it did. The connection then only has to wait for it to leave. A dated
/// answer gets `dateLine` ("Date: ...\r\n", this second's) after its status line.
bool WriteAtOnce(Transport& transport, Answer& answer, Written& written,
                 std::string_view dateLine);

/// Writes `answer` on `transport`, pumping between pieces, with `dateLine` as WriteAtOnce.
/// `answer` outlives the writing (its caller awaits it); `dateLine` need last only until the
/// first pause.
Task WriteStreamed(Transport& transport, Answer& answer, Written& written,
                   std::string_view dateLine);

}  // namespace tallowmere
