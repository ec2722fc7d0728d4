#include "site/option_fields.h"

#include "platform/ascii_bytes.h"
#include "http/leading_number.h"

namespace tallowmere {

namespace {

bool EndsField(char c) { return c == ',' || c == '\r' || c == '\n'; }

}  // namespace

std::string OptionFields::ReadText() {
  const std::size_t size = text_.size();
  while (position_ < size && IsBlankOrTab(text_[position_])) ++position_;
  if (position_ >= size) return {};

  std::string value;
  if (text_[position_] == '"') {
    const std::size_t open = position_ + 1;
    std::size_t close = text_.find('"', open);
    if (close == std::string_view::npos) close = size;  // an unclosed quote runs to the end
    value = std::string(text_.substr(open, close - open));
    position_ = close < size ? close + 1 : size;
    // Whatever stands between the closing quote and the field's end belongs to no field.
    while (position_ < size && !EndsField(text_[position_])) ++position_;
  } else {
    const std::size_t start = position_;
    while (position_ < size && !EndsField(text_[position_])) ++position_;
    std::size_t end = position_;
    while (end > start && IsBlankOrTab(text_[end - 1])) --end;
    value = std::string(text_.substr(start, end - start));
  }

  // The field's own end is used up with it, a CR LF as one line end, so that the last line end
  // of a file leaves the reader at its end and no empty field follows.
  if (position_ < size) {
    const char terminator = text_[position_++];
    if (terminator == '\r' && position_ < size && text_[position_] == '\n') ++position_;
  }
  return value;
}

double OptionFields::ReadNumber() { return LeadingNumber(ReadText()); }

}  // namespace tallowmere
