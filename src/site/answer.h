#pragma once
// The answer to one request as a value: its status, its head as it goes on the wire, whether its
// connection stays, and where its body comes from (bytes, a range of a file, a listing of a
// folder). Made by the site from the request, the configuration and the file system; written by
// the connection. No socket, no descriptor juggling.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/content_coding.h"
#include "platform/file_body.h"
#include "platform/folder_snapshot.h"
#include "site/site_roots.h"

namespace tallowmere {

/// The folder a listing walks.
struct ListingSource {
  /// The folder's entries; null when it is too big for a snapshot (read in batches as it goes).
  std::shared_ptr<const FolderSnapshot> snapshot;
  /// Its POSIX path: the type of a linked entry is looked up again, and batches are read there.
  std::string folder;
  /// The page's top, with the host and the path escaped.
  std::string top;
  /// The page for people (people_listing.h): folders first, each entry with its size and date;
  /// else the original page, entries as the folder gives them.
  bool people = false;
  /// Entries starting with "." are left out (but for the original page's "." and "..").
  bool hideDotfiles = false;
  /// The site folder held open, when links that lead out of it are left out of the page; null
  /// when links may lead anywhere. It belongs to the configuration the request holds.
  const SiteRoot* linkRoot = nullptr;
  /// The coding the page is compressed in as it streams; Identity for none.
  ContentCoding coding = ContentCoding::Identity;
};

/// One answer. It may be moved: what it holds of its own is never pointed into from within it.
struct Answer {
  /// Where the body comes from.
  enum class Body { None, Text, File, Listing };

  int status = 0;         // for the access log
  bool keep = false;      // the connection stays for another request once this has left whole
  bool chunked = false;   // the body goes in chunks: a listing to a kept HTTP/1.1 connection
  bool reload = false;    // the options are to be read again before this answer goes
  /// The writer puts the Date line after the status line and `addedFields` before the empty
  /// line: every head the server builds, but a kept file head that holds them already and a
  /// configured raw page (400.dat, 404.dat), which is sent as written.
  bool stamp = true;
  /// The fields the configuration adds to every answer the server builds ("Name: value" lines,
  /// each ending in CR LF), kept in the configuration the request holds; empty for none.
  std::string_view addedFields;
  Body body = Body::None;
  FileBody file;          // a File body: bytes [first, first + length) of it
  int64_t first = 0;
  int64_t length = 0;
  ListingSource listing;  // a Listing body

  /// The head as it goes on the wire.
  std::string_view Head() const noexcept { return headKept_ ? keptHead_ : std::string_view(head_); }
  /// The bytes of a Text body.
  std::string_view Text() const noexcept { return textKept_ ? keptText_ : std::string_view(text_); }

  /// Sets the head, made for this answer.
  void SetHead(std::string made) {
    head_ = std::move(made);
    headKept_ = false;
  }
  /// Sets the head to one kept elsewhere (a raw page of the configuration, a kept file head),
  /// which must outlive the answer's writing up to its first pause.
  void SetKeptHead(std::string_view kept) {
    keptHead_ = kept;
    headKept_ = true;
  }
  /// Sets a Text body made for this answer.
  void SetText(std::string bytes) {
    body = Body::Text;
    text_ = std::move(bytes);
    textKept_ = false;
  }
  /// Sets a Text body kept elsewhere (a raw page of the configuration the request reads).
  void SetKeptText(std::string_view kept) {
    body = Body::Text;
    keptText_ = kept;
    textKept_ = true;
  }

 private:
  std::string head_;
  std::string_view keptHead_;
  bool headKept_ = false;
  std::string text_;
  std::string_view keptText_;
  bool textKept_ = false;
};

}  // namespace tallowmere
