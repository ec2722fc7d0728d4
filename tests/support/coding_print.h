#pragma once
// How test failures show a content coding: by its token, not as a byte. Test code only.

#include <ostream>

#include "platform/content_coding.h"

namespace tallowmere {

/// Found by GoogleTest for every ContentCoding it prints.
inline void PrintTo(ContentCoding coding, std::ostream* out) { *out << CodingToken(coding); }

}  // namespace tallowmere
