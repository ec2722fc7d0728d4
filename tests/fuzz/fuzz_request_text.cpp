// Fuzzes the request text helpers, the one reading of a request and the HTTP date parser on any
// bytes: none may crash, read out of bounds, or hand a line break or a separator its caller does
// not expect; the one reading gives what the helpers give.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "http/absolute_target.h"
#include "http/field_syntax.h"
#include "http/http_date.h"
#include "http/request_head.h"
#include "http/request_text.h"
#include "support/reference_forms.h"

namespace {

/// The header names the server asks for, and one that is longer than most inputs.
constexpr tallowmere::HeaderNameSet kNames = {
    "HOST", "RANGE", "REFERER", "IF-RANGE", "IF-NONE-MATCH", "X-A-VERY-LONG-HEADER-NAME"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tallowmere;
  const std::string_view request(reinterpret_cast<const char*>(data), size);

  for (std::size_t i = 0; i < kNames.Size(); ++i) {
    const std::string value = HeaderValue(request, kNames[i]);
    // A value never carries a line end, so it can never start a header line of an answer or a
    // log line of its own.
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos, "line end in a header value");
    FUZZ_CHECK(value.size() <= request.size(), "header value longer than the request");
    if (!value.empty()) {
      FUZZ_CHECK(value.front() != ' ' && value.front() != '\t', "header value not trimmed");
      FUZZ_CHECK(request.find(value) != std::string_view::npos, "header value not from the request");
    }
  }

  // One pass over all the names reads what each gives alone.
  std::string_view values[6];
  std::string_view* const targets[] = {&values[0], &values[1], &values[2],
                                       &values[3], &values[4], &values[5]};
  HeaderValues(request, kNames, targets);
  for (std::size_t i = 0; i < kNames.Size(); ++i) {
    FUZZ_CHECK(values[i] == HeaderValue(request, kNames[i]), "one-pass header value differs");
    FUZZ_CHECK(values[i].empty() || (values[i].data() >= request.data() &&
                                     values[i].data() + values[i].size() <=
                                         request.data() + request.size()),
               "a header value points outside the request");
  }

  // The request read once gives what the helpers give, on the text with its bare line feeds
  // made CR LF, as the request value reads it.
  const RequestHead head(request);
  const std::string crlf = HasBareLineFeed(request) ? WithCrLfLineEnds(request) : std::string(request);
  FUZZ_CHECK(head.Text() == crlf, "the request value holds another text");
  FUZZ_CHECK(!HasBareLineFeed(head.Text()), "a bare line feed was left");
  FUZZ_CHECK(head.range == HeaderValue(crlf, "RANGE") &&
                 head.referer == HeaderValue(crlf, "REFERER"),
             "the request value's headers differ from the helpers'");
  FUZZ_CHECK(!(head.absoluteTarget && head.badTarget), "a target both taken and refused");
  if (head.absoluteTarget) {
    // The absolute form: its authority stands for the Host field, its path for the target.
    const AbsoluteTarget split = SplitAbsoluteTarget(head.target);
    FUZZ_CHECK(split.kind == AbsoluteTarget::Kind::kAbsolute && head.host == split.authority,
               "an absolute target's host is not its authority");
    FUZZ_CHECK(head.localPath == RequestToLocalPath(split.origin + " ", 0),
               "an absolute target's local path is not its path's");
    FUZZ_CHECK(head.TargetOnward() == split.origin, "an absolute target reads on from elsewhere");
  } else {
    FUZZ_CHECK(head.host == HeaderValue(crlf, "HOST"),
               "the request value's headers differ from the helpers'");
    FUZZ_CHECK(head.localPath == RequestToLocalPath(crlf, head.targetStart),
               "the request value's local path differs");
  }
  FUZZ_CHECK(RequestToLocalPath(request, 4) == LocalPathByteByByte(request, 4),
             "the local path differs from the byte-by-byte walk");
  FUZZ_CHECK(head.end <= head.Text().size(), "the request ends past its text");
  FUZZ_CHECK(head.fieldsSound == FieldLinesSound(head.Text().substr(0, head.end)),
             "the request value judges its field lines otherwise");
  // The one-pass reading of a whole sound head gives what the general helpers give.
  std::string_view sound[6];
  std::string_view* const soundTargets[] = {&sound[0], &sound[1], &sound[2],
                                            &sound[3], &sound[4], &sound[5]};
  if (ReadSoundHead(crlf, kNames, soundTargets)) {
    FUZZ_CHECK(FieldLinesSound(crlf), "a head read as sound is not");
    FUZZ_CHECK(RequestHeadEnd(crlf) == crlf.size(), "a head read as whole has more after it");
    for (std::size_t i = 0; i < kNames.Size(); ++i) {
      FUZZ_CHECK(sound[i] == HeaderValue(crlf, kNames[i]), "the one-pass sound reading differs");
    }
  }

  // The end of a head is just past an empty line, and found the same when the search resumes.
  const std::size_t end = RequestHeadEnd(request);
  if (end != std::string_view::npos) {
    FUZZ_CHECK(end <= request.size(), "the head ends past its text");
    const std::string_view head2 = request.substr(0, end);
    FUZZ_CHECK(head2.ends_with("\n\n") || head2.ends_with("\n\r\n"), "the head ends in no empty line");
    FUZZ_CHECK(RequestHeadEnd(request.substr(0, end - 1)) == std::string_view::npos,
               "an earlier end was passed");
    // No prefix shorter than the head holds an end, so any of them may be where a search resumes.
    FUZZ_CHECK(RequestHeadEnd(request, end / 2) == end, "a resumed search found another end");
  }
  FUZZ_CHECK(head.target.find_first_of(" \r\n") == std::string::npos, "target runs past the line");

  // A date that reads back writes the same moment again.
  if (const auto moment = ParseHttpDate(request)) {
    FUZZ_CHECK(ParseHttpDate(HttpDate(*moment)) == WritableMoment(*moment), "date round trip");
  }

  const std::string path = RequestPath(request);
  FUZZ_CHECK(path.empty() || path.front() == '/', "request path does not start with /");
  FUZZ_CHECK(path.find_first_of(" ?\r\n") == std::string::npos, "request path runs past the target");
  FUZZ_CHECK(request.find(path) != std::string_view::npos, "request path not from the request");

  const std::string extension = FileExtension(request);
  FUZZ_CHECK(extension.find('.') == std::string::npos, "extension holds a dot");

  const int16_t digit = HexDigitValue(request);
  FUZZ_CHECK(digit >= 0 && digit <= 15, "hex digit out of range");

  const std::string upper = UpperAscii(request);
  FUZZ_CHECK(upper.size() == request.size(), "upper-casing changed the length");
  FUZZ_CHECK(EqualsIgnoringCase(upper, request), "upper-cased text differs beyond case");
  return 0;
}
