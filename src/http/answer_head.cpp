#include "http/answer_head.h"

#include <charconv>
#include <cstring>

#include "server/identity.h"

namespace tallowmere {

namespace {

constexpr std::string_view kProtocol = "HTTP/1.0 ";
constexpr std::string_view kCaching = "max-age=500";
constexpr std::string_view kClose = "close";

/// A decimal number held in place, for a field value.
class Decimal {
 public:
  explicit Decimal(int64_t value) noexcept {
    length_ = static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr -
                                       digits_);
  }
  std::string_view View() const noexcept { return std::string_view(digits_, length_); }

 private:
  char digits_[24];
  std::size_t length_ = 0;
};

/// "bytes first-last/size", the Content-Range of a partial answer.
std::string ContentRange(int64_t first, int64_t last, int64_t size) {
  std::string range = "bytes ";
  range.append(Decimal(first).View()).append("-").append(Decimal(last).View());
  range.append("/").append(Decimal(size).View());
  return range;
}

}  // namespace

std::string AnswerHead(std::string_view status, std::initializer_list<HeadField> fields) {
  std::size_t size = kProtocol.size() + status.size() + 4;
  for (const HeadField& field : fields) {
    if (!field.value.empty()) size += field.name.size() + 2 + field.value.size() + 2;
  }
  // Every answer builds one: the text is written in place, piece by piece, into its final size.
  std::string head(size, '\0');
  char* out = head.data();
  const auto put = [&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  };
  // The two-byte separators are stored directly: a library copy per separator costs more.
  const auto lineEnd = [&out] {
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
  };
  put(kProtocol);
  put(status);
  lineEnd();
  for (const HeadField& field : fields) {
    if (field.value.empty()) continue;
    put(field.name);
    out[0] = ':';
    out[1] = ' ';
    out += 2;
    put(field.value);
    lineEnd();
  }
  lineEnd();
  return head;
}

namespace {

/// The head of an answer carrying bytes of a file: the file's fields, its validators when given,
/// the range when given, and the length sent.
std::string FileBytesHead(std::string_view status, const FileFacts& file, bool validators,
                          std::string_view contentRange, int64_t length) {
  return AnswerHead(status, {{"Cache-Control", kCaching},
                             {"Connection", kClose},
                             {"Server", ServerIdentity},
                             {"Content-Type", file.type},
                             {"Accept-Ranges", "bytes"},
                             {"Last-Modified", validators ? file.lastModified : ""},
                             {"ETag", validators ? file.etag : ""},
                             {"Content-Range", contentRange},
                             {"Content-Length", Decimal(length).View()}});
}

}  // namespace

std::string FileHead(const FileFacts& file) {
  return FileBytesHead("200 Ok", file, true, "", file.size);
}

std::string PartialHead(const FileFacts& file, int64_t first, int64_t last) {
  return FileBytesHead("206 Partial Content", file, true, ContentRange(first, last, file.size),
                       last - first + 1);
}

std::string RangeNotSatisfiableHead(const FileFacts& file) {
  return FileBytesHead("416 Range Not Satisfiable", file, false,
                       "bytes */" + std::string(Decimal(file.size).View()), 0);
}

std::string NotModifiedHead(const FileFacts& file) {
  return AnswerHead("304 Not Modified", {{"Cache-Control", kCaching},
                                         {"Connection", kClose},
                                         {"Server", ServerIdentity},
                                         {"Last-Modified", file.lastModified},
                                         {"ETag", file.etag}});
}

const std::string& UnavailableHead() {
  static const std::string head = AnswerHead(
      "503 Service Unavailable",
      {{"Retry-After", "1"},
       {"Connection", kClose},
       {"Content-Type", "text/plain"},
       {"Content-Length", Decimal(static_cast<int64_t>(kUnavailableBody.size())).View()}});
  return head;
}

const std::string& ListingHead() {
  static const std::string head = AnswerHead("200 Ok",
                                             {{"Connection", kClose},
                                              {"Content-Type", "text/html; charset=utf-8"},
                                              {"Cache-Control", kCaching}});
  return head;
}

const std::string& IconHead() {
  static const std::string head = AnswerHead("200 Ok", {{"Cache-Control", kCaching},
                                                        {"Connection", kClose},
                                                        {"Content-Type", "image/gif"}});
  return head;
}

const std::string& ReloadHead() {
  static const std::string head = AnswerHead("200 Ok", {{"Cache-Control", "no-store"},
                                                        {"Connection", kClose},
                                                        {"Content-Type", "TEXT/PLAIN"}});
  return head;
}

std::string RedirectHead(std::string_view location) {
  return AnswerHead("302 Redirected", {{"Location", location}});
}

const std::string& SetupErrorHead() {
  static const std::string head = AnswerHead("404 Not Found", {{"Content-Type", "Text/Plain"}});
  return head;
}

std::string_view RawPageHead(std::string_view page) noexcept {
  // A line is empty when it holds nothing before its LF but, at most, a CR.
  std::size_t lineStart = 0;
  for (std::size_t at = page.find('\n'); at != std::string_view::npos;
       at = page.find('\n', at + 1)) {
    const std::size_t length = at - lineStart;
    if (length == 0 || (length == 1 && page[lineStart] == '\r')) return page.substr(0, at + 1);
    lineStart = at + 1;
  }
  return page;
}

}  // namespace tallowmere
