#pragma once
// How tests show a content coding, in failure messages and values alike: by its token, not as
// a byte. Test code only.

#include <ostream>

#include "platform/content_coding.h"

namespace tallowmere {

/// Found by GoogleTest for every ContentCoding it prints, and by `<<` in a message.
inline std::ostream& operator<<(std::ostream& out, ContentCoding coding) {
  return out << CodingToken(coding);
}

}  // namespace tallowmere
