// Fuzzes the options field reader on any file content: it ends, every read moves on, and an
// unquoted field never holds a field's end or padding at its edges. Also the records of
// options/http.dat: accepted settings stay in their ranges, an added field can never break a head,
// and a refusal's reason is a short text fit for one log line.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "site/http_options.h"
#include "site/option_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tallowmere::OptionFields;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Text fields.
  {
    OptionFields fields(text);
    std::size_t reads = 0;
    std::size_t taken = 0;
    while (!fields.AtEnd()) {
      FUZZ_CHECK(++reads <= size, "a read that used up nothing");
      const std::string field = fields.ReadText();
      taken += field.size();
      FUZZ_CHECK(taken <= size, "fields hold more than the text");
      FUZZ_CHECK(text.find(field) != std::string_view::npos, "a field not taken from the text");
      if (field.find('"') == std::string::npos && !field.empty()) {
        // Only a quoted field may hold a comma or a line end.
        const bool quotedSomewhere = text.find('"') != std::string_view::npos;
        if (!quotedSomewhere) {
          FUZZ_CHECK(field.find_first_of(",\r\n") == std::string::npos, "field end inside a field");
          FUZZ_CHECK(field.front() != ' ' && field.front() != '\t', "padding before a field");
          FUZZ_CHECK(field.back() != ' ' && field.back() != '\t', "padding after a field");
        }
      }
    }
    FUZZ_CHECK(fields.ReadText().empty(), "a field past the end");
  }

  // Number fields, as port.dat and sockets.dat are read.
  {
    OptionFields fields(text);
    std::size_t reads = 0;
    while (!fields.AtEnd()) {
      FUZZ_CHECK(++reads <= size, "a read that used up nothing");
      const double number = fields.ReadNumber();
      FUZZ_CHECK(!std::isnan(number), "a number field read as NaN");
    }
    FUZZ_CHECK(fields.ReadNumber() == 0.0, "a number past the end");
  }

  // The records of http.dat.
  {
    const tallowmere::HttpOptionsRead read = tallowmere::ParseHttpOptions(text);
    if (read.error.empty()) {
      const tallowmere::HttpOptions& o = read.options;
      const auto within = [](int32_t value, int32_t highest) {
        return value >= 0 && value <= highest;
      };
      FUZZ_CHECK(within(o.KeepAliveSeconds, tallowmere::kMaxKeepAliveSeconds),
                 "a keepalive out of its range accepted");
      FUZZ_CHECK(within(o.CacheSeconds, tallowmere::kMaxCacheSeconds),
                 "a cache out of its range accepted");
      FUZZ_CHECK(within(o.Workers, tallowmere::kMaxWorkers), "a workers out of its range accepted");
      FUZZ_CHECK(within(o.TlsPort, 65535), "a tls port out of its range accepted");
      FUZZ_CHECK(within(o.Compress, tallowmere::kMaxCompress),
                 "a compress out of its range accepted");
      FUZZ_CHECK(o.Headers.size() <= tallowmere::kMaxExtraHeaders, "too many header records");
      for (const tallowmere::ExtraHeader& header : o.Headers) {
        // Each added field goes into every head as it stands: it must never end one early.
        FUZZ_CHECK(!header.name.empty(), "a header without a name");
        for (const char c : header.name) {
          FUZZ_CHECK(tallowmere::IsTokenChar(c), "a header name outside the token characters");
        }
        FUZZ_CHECK(header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                   "a header value holding a line end or NUL");
      }
    } else {
      // The reason repeats the file's own bytes, cut short; the log line escapes them.
      FUZZ_CHECK(read.error.size() <= 400, "a reason that grows with the file");
    }
  }
  return 0;
}
