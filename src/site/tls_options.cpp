#include "site/tls_options.h"

#include "platform/ascii_bytes.h"
#include "site/option_fields.h"

namespace tallowmere {

namespace {

/// How much of a refused field an error repeats: enough to find it in the file.
constexpr std::size_t kShownFieldBytes = 40;

/// `field` as an error shows it: cut short. The log line it goes into escapes it.
std::string Shown(std::string_view field) { return std::string(field.substr(0, kShownFieldBytes)); }

/// The fields of a record as an error shows them, joined by commas.
std::string ShownRecord(const std::vector<std::string>& fields) {
  std::string shown;
  for (std::size_t i = 0; i < fields.size() && i < 4; ++i) {
    if (i > 0) shown += ",";
    shown += Shown(fields[i]);
  }
  return shown;
}

/// What a record's fields say is wrong with it; "" when nothing.
std::string RecordFault(const std::vector<std::string>& fields) {
  static constexpr const char* kMissing[] = {"no host", "no certificate file", "no key file"};
  static constexpr const char* kEmpty[] = {"an empty host", "an empty certificate file",
                                           "an empty key file"};
  if (fields.size() > 3) return "more than host, certificate file and key file";
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= fields.size()) return kMissing[i];
    if (fields[i].empty()) return kEmpty[i];
  }
  return {};
}

}  // namespace

TlsOptionsRead ParseTlsOptions(std::string_view text) {
  TlsOptionsRead read;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    if (TrimBlanksAndTabs(line).empty()) continue;

    std::vector<std::string> fields;
    OptionFields reader(line);
    while (!reader.AtEnd()) fields.push_back(reader.ReadText());
    const std::string fault = RecordFault(fields);
    if (!fault.empty()) {
      read.error = ShownRecord(fields) + ": " + fault;
      return read;
    }
    read.records.push_back({fields[0], fields[1], fields[2]});
  }
  if (read.records.empty()) read.error = "no record";
  return read;
}

}  // namespace tallowmere
