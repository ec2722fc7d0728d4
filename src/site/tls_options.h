#pragma once
// The options file "options\tls.dat": one record per line, `"host","certificate file","key
// file"`, the last record serving every host no other names (and clients that name none).
// Pure: text in, records or the reason they were refused out; never reads a file.

#include <string>
#include <string_view>
#include <vector>

#include "platform/tls_certificates.h"

namespace tallowmere {

/// What reading the file's text gave.
struct TlsOptionsRead {
  std::vector<CertificateRecord> records;  // in file order; meaningless on an error
  std::string error;                       // why the text was refused ("" when it was not)
};

/// Reads the records of `text` in the options files' field syntax, one record of three fields
/// per line (CR LF, LF or CR ends a line; a quoted field cannot span lines). Blank lines are
/// skipped. A line of fewer or more than three fields, an empty field, or a text without any
/// record refuses the whole text.
TlsOptionsRead ParseTlsOptions(std::string_view text);

}  // namespace tallowmere
