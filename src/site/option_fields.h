#pragma once
// The reader of the options files' field syntax: a comma or a line end ends a field, blanks
// before a field are skipped, a quoted field runs to the next quote. Never fails on any text.

#include <string>
#include <string_view>

namespace tallowmere {

/// Reads the fields of one options file's text in order.
class OptionFields {
 public:
  /// Reads `text`, which must outlive the reader (it keeps a view, not a copy).
  explicit OptionFields(std::string_view text) : text_(text) {}
  /// A literal lives as long as the program.
  explicit OptionFields(const char* text) : text_(text) {}
  /// A temporary text would be gone before the first read.
  explicit OptionFields(std::string&&) = delete;

  /// Whether the text is used up; tested before every read, so a file that ends with its last
  /// field's line end yields no further empty field.
  bool AtEnd() const noexcept { return position_ >= text_.size(); }

  /// The next field as text (quotes removed; trailing blanks of an unquoted field dropped).
  /// Past the end it is empty.
  std::string ReadText();

  /// The next field's leading number (0 when it has none, or past the end).
  double ReadNumber();

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace tallowmere
