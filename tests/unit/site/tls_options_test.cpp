// The reader of options/tls.dat, by tables: the records of valid texts in file order, and the
// reason a text is refused, short and fit for a log line. Pure: no test here reads a file.

#include "site/tls_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowmere {
namespace {

using namespace std::string_literals;

TEST(TlsOptions, ValidTextsGiveTheirRecordsInOrder) {
  const struct {
    const char* what;
    std::string text;
    std::vector<CertificateRecord> expected;
  } cases[] = {
      {"one record",
       "\"example.com\",\"options/site.pem\",\"options/site.key\"\r\n",
       {{"example.com", "options/site.pem", "options/site.key"}}},
      {"several, the last the default",
       "\"a.example\",\"a.pem\",\"a.key\"\r\n\"*.b.example\",\"b.pem\",\"b.key\"\r\n"
       "\"default\",\"d.pem\",\"d.key\"\r\n",
       {{"a.example", "a.pem", "a.key"},
        {"*.b.example", "b.pem", "b.key"},
        {"default", "d.pem", "d.key"}}},
      {"unquoted fields, padding, no last line end",
       "  a.example , a.pem ,\ta.key",
       {{"a.example", "a.pem", "a.key"}}},
      {"blank lines anywhere",
       "\r\n\r\n\"a\",\"a.pem\",\"a.key\"\r\n  \r\n\t\r\n\"b\",\"b.pem\",\"b.key\"\r\n\r\n",
       {{"a", "a.pem", "a.key"}, {"b", "b.pem", "b.key"}}},
      {"bare LF and bare CR line ends",
       "a,a.pem,a.key\nb,b.pem,b.key\rc,c.pem,c.key",
       {{"a", "a.pem", "a.key"}, {"b", "b.pem", "b.key"}, {"c", "c.pem", "c.key"}}},
      {"a comma inside quotes",
       "\"a\",\"certs/a,1.pem\",\"a.key\"\r\n",
       {{"a", "certs/a,1.pem", "a.key"}}},
      {"a trailing comma ends the last field", "a,a.pem,a.key,\r\n", {{"a", "a.pem", "a.key"}}},
      {"one file for both", "a,a-both.pem,a-both.pem\r\n", {{"a", "a-both.pem", "a-both.pem"}}},
  };
  for (const auto& c : cases) {
    const TlsOptionsRead read = ParseTlsOptions(c.text);
    EXPECT_EQ(read.error, "") << c.what;
    EXPECT_EQ(read.records, c.expected) << c.what;
  }
}

TEST(TlsOptions, InvalidTextsAreRefusedWithAReasonFitForALogLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "no record"},
      {"\r\n  \r\n", "no record"},
      {"\"a\"\r\n", "a: no certificate file"},
      {"\"a\",\"a.pem\"\r\n", "a,a.pem: no key file"},
      {"\"a\",\"a.pem\",\r\n", "a,a.pem: no key file"},
      // A field missing in one line is not made up from the next.
      {"\"a\",\"a.pem\"\r\n\"a.key\",\"b\",\"b.pem\"\r\n", "a,a.pem: no key file"},
      {"a,a.pem,a.key\r\nb,b.pem\r\n", "b,b.pem: no key file"},
      {",a.pem,a.key\r\n", ",a.pem,a.key: an empty host"},
      {"\"\",\"a.pem\",\"a.key\"\r\n", ",a.pem,a.key: an empty host"},
      {"a,,a.key\r\n", "a,,a.key: an empty certificate file"},
      {"a,a.pem,\"\"\r\n", "a,a.pem,: an empty key file"},
      {",\r\n", ": an empty host"},
      {"a,a.pem,a.key,extra\r\n",
       "a,a.pem,a.key,extra: more than host, certificate file and key file"},
      {"a,b,c,d,e,f\r\n", "a,b,c,d: more than host, certificate file and key file"},
      // The file's own bytes are cut short in the reason; the log line escapes them.
      {std::string(100, 'h') + ",x.pem\r\n", std::string(40, 'h') + ",x.pem: no key file"},
      {"a\x1b[2J,b\r\n", "a\x1b[2J,b: no key file"},
      {"a\0b,c\r\n"s, "a\0b,c: no key file"s},
  };
  for (const auto& c : cases) {
    const TlsOptionsRead read = ParseTlsOptions(c.text);
    EXPECT_EQ(read.error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace tallowmere
