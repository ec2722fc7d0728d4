// A folder served without options files: the built-in tables and answers, and the start that
// uses them, on the fake socket control in an empty working folder.

#include "site/serve_configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/self_signed.h"
#include "platform/tls_certificates.h"
#include "site/lookups.h"
#include "support/reference_forms.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

// Checks the configuration built in code from a handful of serve settings. Most tests fill a
// ServeSettings through the helper below, pass it to ServeConfiguration and read fields of the
// result, or run the site's lookup functions over its tables. The certificate test adds its
// certificate set to the settings before that call, because the helper takes only folder, port and
// address. The last test needs no configuration and calls ServeUrl directly.
ServeSettings Settings(std::string folder, int32_t port = kServeDefaultPort,
                       std::string address = "") {
  ServeSettings settings;
  settings.folder = std::move(folder);
  settings.port = port;
  settings.address = std::move(address);
  return settings;
}

TEST(ServeConfiguration, GivesEveryCommonExtensionItsModernType) {
  const auto config = ServeConfiguration(Settings("/srv/site"));
  struct Case {
    const char* extension;
    const char* type;
  };
  // The upper-case HTM row expects the same type as a lower-case name would get, so both lookups
  // must ignore case.
  const Case cases[] = {
      {"html", "text/html; charset=utf-8"},   {"HTM", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},     {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"wasm", "application/wasm"},           {"svg", "image/svg+xml"},
      {"png", "image/png"},                   {"jpg", "image/jpeg"},
      {"gif", "image/gif"},                   {"webp", "image/webp"},
      {"avif", "image/avif"},                 {"ico", "image/x-icon"},
      {"woff", "font/woff"},                  {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},                    {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"}, {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},                   {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},                  {"ogg", "audio/ogg"},
      {"zip", "application/zip"},             {"gz", "application/gzip"},
      // Anything else, and a name without an extension, is plain bytes.
      {"xyz", "application/octet-stream"},    {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(config->mimeIndex.Find(c.extension), c.type);
    // The hashed index and the table's own scan agree.
    EXPECT_EQ(LookupMimeType(config->mimeExtensions, config->mimeTypes, c.extension), c.type);
  }
  // Walks the whole built-in table, so a text type added later without its character set fails
  // here even if the cases above don't list it.
  for (const MimeRecord& record : ServeMimeTable()) {
    SCOPED_TRACE(record.extension);
    if (record.type.starts_with("text/")) {
      EXPECT_TRUE(record.type.ends_with("; charset=utf-8")) << "text without its character set";
    }
  }
}

/// The value of the Content-Length line of `answer`, or -1.
long ContentLength(std::string_view answer) {
  // The leading line break ties the match to the start of a header line, so a longer header name
  // that merely ends in these words isn't taken for it.
  const std::string_view name = "\r\nContent-Length: ";
  const std::size_t at = answer.find(name);
  if (at == std::string_view::npos) return -1;
  // std::stol skips leading blanks and stops at the first character that is no digit, so the line
  // end closes the number and the rest of the answer is ignored.
  return std::stol(std::string(answer.substr(at + name.size())));
}

TEST(ServeConfiguration, AnswersBadRequestsAndMissingPathsWithCompleteAnswers) {
  const auto config = ServeConfiguration(Settings("/srv/site"));
  // The answers are held by reference into the configuration, so `config` has to outlive this
  // table.
  const struct {
    const std::string& answer;
    const char* statusLine;
  } cases[] = {{config->page400.text, "HTTP/1.0 400 Bad Request\r\n"},
               {config->page404.text, "HTTP/1.0 404 Not Found\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statusLine);
    EXPECT_TRUE(c.answer.starts_with(c.statusLine)) << c.answer;
    const std::size_t end = c.answer.find("\r\n\r\n");
    // Stops the test here, since the subtraction below means nothing when no blank line was found.
    ASSERT_NE(end, std::string::npos);
    // The 4 is the blank line's own "\r\n\r\n": an answer of 120 bytes with `end` at 90 has a body
    // of 120 - 90 - 4 = 26 bytes. A missing header gives -1, which no body length equals.
    EXPECT_EQ(ContentLength(c.answer), static_cast<long>(c.answer.size() - end - 4));
    EXPECT_NE(c.answer.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  }
}

TEST(ServeConfiguration, ServesTheOneFolderToEveryHostWithNoLogsAndNoReload) {
  const auto config = ServeConfiguration(Settings("/srv/my site", 8123, "127.0.0.1"));
  for (const char* host : {"localhost", "127.0.0.1:8123", "", "other.example"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(LookupDomain(config->domainNames, config->domainFolders, host), "/srv/my site");
  }
  EXPECT_EQ(config->reloadString, "");
  EXPECT_FALSE(config->logToFile);
  EXPECT_FALSE(config->lockLog);
  EXPECT_FALSE(config->logReferrers);
  EXPECT_EQ(config->defaultPageCount, 2);
  EXPECT_EQ(config->defaultPages[0], "index.html");
  // With a count of 2 the used slots are 0 and 1, so slot 2 is the first one past them and must
  // stay empty.
  EXPECT_EQ(config->defaultPages[2], "") << "a folder with no index page is listed";
  EXPECT_TRUE(config->builtInIcons);
  EXPECT_EQ(config->port, 8123);
  EXPECT_EQ(config->listenAddress, "127.0.0.1");
  EXPECT_EQ(config->http.TlsPort, 0) << "no HTTPS without a certificate";
  EXPECT_EQ(config->certificates, nullptr);
}

TEST(ServeConfiguration, WithACertificateThePortSpeaksHttpsAlone) {
  const SelfSigned made = MakeSelfSigned({{"localhost"}, {"127.0.0.1"}});
  ASSERT_EQ(made.error, "");
  const CertificateSetLoad load =
      CertificateSetFromPem({{"localhost", made.certificatePem, made.keyPem}});
  ASSERT_TRUE(load.set) << load.error;
  ServeSettings settings = Settings("/srv/site", 8443, "");
  settings.certificates = load.set;
  // These names are only compared further down; the certificate set itself comes from the PEM text
  // made above.
  settings.certificateRecords = {{"*", "cert.pem", "key.pem"}};
  const auto config = ServeConfiguration(settings);
  EXPECT_EQ(config->port, 0) << "no plain port beside it";
  EXPECT_EQ(config->http.TlsPort, 8443);
  EXPECT_EQ(config->certificates, load.set);
  EXPECT_EQ(config->certificateRecords, settings.certificateRecords);
  EXPECT_FALSE(config->http.RedirectToTls);
  // The third argument selects https; the cases of the next test leave it out and expect http.
  EXPECT_EQ(ServeUrl("", 8443, true), "https://localhost:8443/");
}

TEST(ServeConfiguration, NamesTheAddressToOpen) {
  struct Case {
    const char* address;
    int32_t port;
    const char* url;
  };
  // An empty or wildcard address means listening on every interface and is nothing a browser can
  // open, so localhost takes its place. An IPv6 address goes in brackets to keep its colons apart
  // from the port's, and the % before a zone is written %25, as a bare % would start an escape.
  // The port is written even when it is 80.
  const Case cases[] = {
      {"", 8080, "http://localhost:8080/"},
      {"0.0.0.0", 80, "http://localhost:80/"},
      {"::", 8000, "http://localhost:8000/"},
      {"127.0.0.1", 8080, "http://127.0.0.1:8080/"},
      {"::1", 8080, "http://[::1]:8080/"},
      {"fe80::1%eth0", 9000, "http://[fe80::1%25eth0]:9000/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServeUrl(c.address, c.port), c.url) << c.address;
  }
}

}  // namespace
}  // namespace tallowmere
