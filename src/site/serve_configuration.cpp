#include "site/serve_configuration.h"

#include <array>

#include "platform/ascii_bytes.h"
#include "site/site_roots.h"

namespace tallowmere {

namespace {

/// Text types name their character set, so a browser never has to guess it.
constexpr MimeRecord kMimeTable[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"xml", "application/xml"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"xz", "application/x-xz"},
    {"bz2", "application/x-bzip2"},
    {"7z", "application/x-7z-compressed"},
    {"iso", "application/x-iso9660-image"},
    // Last: the type of every extension above does not name.
    {"bin", "application/octet-stream"},
};

/// The index pages looked for in a folder, in order; a folder with neither is listed.
constexpr std::array<std::string_view, 2> kIndexPages = {"index.html", "index.htm"};

}  // namespace

std::span<const MimeRecord> ServeMimeTable() { return kMimeTable; }

HttpOptions ServeHttpOptions() {
  HttpOptions http;
  http.KeepAliveSeconds = kServeKeepAliveSeconds;
  http.ListenIPv6 = true;
  http.CacheSeconds = 0;
  http.Dotfiles = false;
  http.FollowLinks = false;
  http.ConsoleLog = true;
  return http;
}

std::string CompleteAnswer(std::string_view status, std::string_view message) {
  std::string body = "<!DOCTYPE html><html><head><title>";
  body.append(status).append("</title></head><body><h1>").append(status);
  body.append("</h1><p>").append(message).append("</p></body></html>");
  std::string answer = "HTTP/1.0 ";
  answer.append(status).append("\r\n");
  answer.append("Content-Type: text/html; charset=utf-8\r\n");
  answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  answer.append("Connection: close\r\n\r\n");
  answer.append(body);
  return answer;
}

std::string ServeUrl(std::string_view address, int32_t port, bool https) {
  std::string host;
  if (address.empty() || address == "0.0.0.0" || address == "::") {
    host = "localhost";  // every address: the local machine's own name reaches it
  } else if (address.find(':') != std::string_view::npos) {
    // IPv6 in brackets; a zone's "%" is itself written %25 inside a URL.
    host = "[";
    for (const char c : address) c == '%' ? host.append("%25") : host.append(1, c);
    host.append("]");
  } else {
    host = address;
  }
  return (https ? "https://" : "http://") + host + ":" + std::to_string(port) + "/";
}

std::shared_ptr<Configuration> ServeConfiguration(const ServeSettings& settings) {
  auto config = std::make_shared<Configuration>();
  // Nothing is written anywhere, and no secret is needed: an empty prefix switches the reload
  // request off.
  config->port = settings.port;
  config->listenAddress = settings.address;
  config->sockets = kServeSocketCount;

  int16_t pages = 0;
  for (std::string_view page : kIndexPages) config->defaultPages[pages++] = std::string(page);
  config->defaultPageCount = pages;

  std::size_t entry = 0;
  for (const MimeRecord& record : kMimeTable) {
    config->mimeExtensions[entry] = UpperAscii(record.extension);
    config->mimeTypes[entry] = std::string(record.type);
    ++entry;
  }
  config->mimeIndex.Build(config->mimeExtensions, config->mimeTypes);

  // An empty first name ends the host lookup at once: every host gets the first folder.
  config->domainFolders[0] = settings.folder;

  config->page400 = RawPage::Of(CompleteAnswer(
      "400 Bad Request", "This server answers GET and HEAD requests of up to 20000 bytes."));
  config->page404 = RawPage::Of(CompleteAnswer("404 Not Found", "Nothing is stored at this address."));
  // Built here, not configured: they carry the Date and the added fields like any other answer.
  config->page400.builtIn = true;
  config->page404.builtIn = true;
  config->builtInIcons = true;
  config->http = settings.http;
  config->http.Workers = settings.workers;
  config->http.Compress = settings.compress;
  if (settings.certificates) {
    // HTTPS on the chosen port, and no plain port beside it.
    config->port = 0;
    config->http.TlsPort = settings.port;
    config->certificates = settings.certificates;
    config->certificateRecords = settings.certificateRecords;
  }
  config->answerFields = AnswerFieldsOf(config->http);
  config->methodNotAllowed = true;
  config->peopleListing = true;
  OpenSiteRoots(*config);
  return config;
}

}  // namespace tallowmere
