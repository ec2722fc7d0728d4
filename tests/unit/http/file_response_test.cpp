/*
 * Runs file requests through a server fixture with simulated sockets and compares the exact bytes
 * sent. An answer starts with its head, then the transfer pauses, and each run of the pump lets
 * the next piece out, so a test can change the file, the socket or the slot between two pieces.
 * Expected heads are built from the file's current status through the same path resolution. Later
 * tests cover the cache of small files, which the whole process shares: a file must look settled
 * before it is kept, and its identity on disk decides whether the kept bytes may still be used.
 */
#include "http/file_response.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "http/answer_head.h"
#include "http/conditional.h"
#include "platform/small_file_cache.h"
#include "platform/win_path.h"
#include "support/server_fixture.h"
#include "support/settled_clock.h"

namespace tallowmere {
namespace {

using testing::ServerFixture;

// The second term shifts the pattern so it does not repeat every 256 bytes: byte 0 is 0, while
// byte 256 is (1792 + 1) & 0xFF = 1. A piece read from a wrong offset therefore shows up in the
// comparison.
std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

/// What the heads of the site file `name` say: its validators as its status shows them now, its
/// type and its length. The bytes of each head kind are pinned by the head module's own test.
struct Expected {
  std::string type;
  FileValidators validators;
  int64_t size = 0;

  FileFacts Facts() const { return {type, validators.Etag(), validators.LastModified(), size}; }
  std::string Whole() const { return FileHead(Facts()); }
  std::string Partial(int64_t first, int64_t last) const { return PartialHead(Facts(), first, last); }
  std::string Unsatisfiable() const { return RangeNotSatisfiableHead(Facts()); }
  std::string NotModified() const { return NotModifiedHead(Facts()); }
};

// Takes a snapshot of the file as it is now, so it must be called after the file is written and
// again after each change that moves its validators. A missing file fails the expectation here
// instead of yielding a puzzling head later.
Expected Of(const std::string& name, const std::string& type) {
  const ResolvedEntry entry = ResolveWinPathEntry("www\\" + name).value_or(ResolvedEntry{});
  EXPECT_FALSE(entry.posix.empty()) << name;
  return {type, FileValidators(entry.identity), entry.identity.size};
}

// The size is two full pieces and a rest of 18928 bytes, so the last step covers a short piece.
// After it nothing stays paused, and the slot is marked to close once the bytes have left.
TEST(FileResponse, WholeFileGoesOutInPiecesWithThePumpBeforeEach) {
  ServerFixture f;
  const std::size_t piece = static_cast<std::size_t>(kPieceSize);
  const std::size_t size = 2 * piece + 18928;
  const std::string content = Bytes(size);
  f.folder.Write("www/big.bin", content);
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\nHost: site.test\r\n\r\n");
  const std::string head = Of("big.bin", "application/octet-stream").Whole();
  EXPECT_EQ(f.sockets.slots[Index].sent, head);  // paused before the first piece
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseFile);
  EXPECT_EQ(f.Slot(Index).SendOk, kTrue);
  const std::size_t pieces[] = {piece, piece, 18928};
  std::size_t expected = head.size();
  for (std::size_t length : pieces) {
    // One transfer is waiting, so one is resumed, and it pauses again after a single piece unless
    // that was the last.
    EXPECT_EQ(f.sockets.RunPumped(), 1);
    expected += length;
    EXPECT_EQ(f.sockets.slots[Index].sent.size(), expected);
  }
  EXPECT_EQ(f.sockets.Paused(), 0u);
  EXPECT_EQ(f.sockets.slots[Index].sent, head + content);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
  EXPECT_EQ(f.Slot(Index).FilePath, "www\\big.bin");
}

TEST(FileResponse, EmptyFileHasNoPumpAndNoPiece) {
  ServerFixture f;
  f.folder.Write("www/empty.txt", "");
  // Counted from here, so that pumping done while the fixture starts does not matter.
  const int pumps = f.sockets.pumps;
  EXPECT_EQ(f.Exchange("GET /empty.txt HTTP/1.0\r\n\r\n"), Of("empty.txt", "text/plain").Whole());
  EXPECT_EQ(f.sockets.pumps, pumps);
}

// The name is .HTML in capitals and still finds its type; an extension the table lacks falls back
// to application/octet-stream.
TEST(FileResponse, ContentTypeComesFromTheTableWithoutRegardToCase) {
  ServerFixture f;
  f.folder.Write("www/index.HTML", "x");
  f.folder.Write("www/notes.unknown", "y");
  EXPECT_EQ(f.Exchange("GET /index.HTML HTTP/1.0\r\n\r\n"),
            Of("index.HTML", "text/html").Whole() + "x");
  EXPECT_EQ(f.Exchange("GET /notes.unknown HTTP/1.0\r\n\r\n"),
            Of("notes.unknown", "application/octet-stream").Whole() + "y");
}

// Each row names the head and the slice of the content that must follow it; a count of zero means
// no body. HEAD gets the same head as GET would, ranges and 304 included, and its lower-case
// spelling is accepted.
TEST(FileResponse, RangesValidatorsAndHeadPickTheAnswer) {
  ServerFixture f;
  const std::string content = Bytes(1000);
  f.folder.Write("www/r.bin", content);
  const Expected e = Of("r.bin", "application/octet-stream");
  const std::string etag(e.validators.Etag());
  const std::string date(e.validators.LastModified());
  const struct {
    const char* method;
    std::string headers;
    std::string head;
    std::size_t first;
    std::size_t count;
  } cases[] = {
      {"GET", "", e.Whole(), 0, 1000},
      {"GET", "Range: bytes=0-\r\n", e.Partial(0, 999), 0, 1000},
      {"GET", "Range: bytes=100-199\r\n", e.Partial(100, 199), 100, 100},
      {"GET", "Range: bytes=1000-\r\n", e.Unsatisfiable(), 0, 0},
      {"GET", "If-None-Match: " + etag + "\r\n", e.NotModified(), 0, 0},
      {"GET", "If-None-Match: \"old\"\r\nIf-Modified-Since: " + date + "\r\n", e.Whole(), 0,
       1000},
      {"GET", "If-Modified-Since: " + date + "\r\n", e.NotModified(), 0, 0},
      {"GET", "If-Modified-Since: not a date\r\n", e.Whole(), 0, 1000},
      {"GET", "Range: bytes=5-9\r\nIf-Range: " + etag + "\r\n", e.Partial(5, 9), 5, 5},
      {"GET", "Range: bytes=5-9\r\nIf-Range: \"old\"\r\n", e.Whole(), 0, 1000},
      {"HEAD", "", e.Whole(), 0, 0},
      {"head", "Range: bytes=100-199\r\n", e.Partial(100, 199), 0, 0},
      {"HEAD", "If-None-Match: *\r\n", e.NotModified(), 0, 0},
  };
  for (const auto& c : cases) {
    const std::string request = std::string(c.method) + " /r.bin HTTP/1.0\r\n" + c.headers + "\r\n";
    EXPECT_EQ(f.Exchange(request), c.head + content.substr(c.first, c.count)) << request;
  }
}

// The paused transfer outlives its connection. When it resumes it must notice that the slot now
// belongs to someone else, or the rest of the file would go to the new client.
TEST(FileResponse, TransferEndsWhenTheSlotChangesHands) {
  ServerFixture f;
  f.folder.Write("www/big.bin", Bytes(3 * static_cast<std::size_t>(kPieceSize)));
  // With a single slot the next connection has to land on the same index.
  f.server->SocketCount = 1;
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\n\r\n");
  f.sockets.RunPumped();  // one piece out, paused again
  f.sockets.Close(Index);
  ASSERT_EQ(f.Connect(), Index);  // the new connection gets the same slot
  // Resumes what is left of the old transfer, which must neither send bytes nor touch the state of
  // the new connection.
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent, "");
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kFalse);
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseNone);
}

TEST(FileResponse, ClientGoneEndsTheTransfer) {
  ServerFixture f;
  f.folder.Write("www/big.bin", Bytes(3 * static_cast<std::size_t>(kPieceSize)));
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\n\r\n");
  f.sockets.RunPumped();
  const std::size_t sent = f.sockets.slots[Index].sent.size();
  // Set directly, without the close call, so the transfer itself has to find the socket no longer
  // connected at its next step.
  f.sockets.slots[Index].state = sckClosing;
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent.size(), sent);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
}

// The length is already announced when the files change. The shrunk one ends 4464 bytes into its
// second piece, and closing the connection is how the client learns that the body is short. The
// grown one must not run past the length it promised.
TEST(FileResponse, ShrunkFileEndsEarlyAndGrownFileStopsAtTheAnnouncedLength) {
  ServerFixture f;
  const std::size_t size = 2 * static_cast<std::size_t>(kPieceSize) + 18928;
  const std::size_t shrunkTo = static_cast<std::size_t>(kPieceSize) + 4464;  // inside piece two
  const std::string content = Bytes(size);
  f.folder.Write("www/shrink.bin", content);
  f.folder.Write("www/grow.bin", content);
  const int16_t shrink = f.Connect();
  f.Arrive(shrink, "GET /shrink.bin HTTP/1.0\r\n\r\n");
  const int16_t grow = f.Connect();
  f.Arrive(grow, "GET /grow.bin HTTP/1.0\r\n\r\n");
  f.sockets.RunPumped();  // first piece of each
  std::filesystem::resize_file(f.folder.Path() / "www/shrink.bin", shrunkTo);
  // The doubled file begins with the same bytes, so the expected body is unchanged and any extra
  // byte would show at its end.
  f.folder.Write("www/grow.bin", content + content);
  f.Drain();
  // The length is the last field, so finding it together with the empty line gives the place where
  // the body starts.
  const std::string headLength = "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  const std::string& shrunk = f.sockets.slots[shrink].sent;
  EXPECT_EQ(shrunk.substr(shrunk.find(headLength) + headLength.size()), content.substr(0, shrunkTo));
  EXPECT_NE(f.sockets.State(shrink), sckConnected);  // the connection ends where the bytes do
  const std::string& grown = f.sockets.slots[grow].sent;
  EXPECT_EQ(grown.substr(grown.find(headLength) + headLength.size()), content);
}

TEST(FileResponse, ASecondRequestDuringATransferIsDroppedAndTheTransferGoesOn) {
  ServerFixture f;
  const std::string content = Bytes(100000);
  f.folder.Write("www/big.bin", content);
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\n\r\n");
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\n\r\n");  // the same text again makes it complete
  f.Drain();
  const std::string& sent = f.sockets.slots[Index].sent;
  // Stops the test if too little was sent; the unsigned subtraction below would otherwise wrap
  // around.
  ASSERT_GE(sent.size(), content.size());
  EXPECT_EQ(sent.substr(sent.size() - content.size()), content);  // the file, whole, and nothing after
  EXPECT_EQ(sent.find("HTTP/1.0", 1), std::string::npos);         // one head only
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseFile);
}

/// Lets the file answers keep files written just now, for one test.
struct SettledClock : testing::SettledClockOf<SmallFileCache> {
  // Acts on the cache that the file answers use. Tests declare it before the fixture, so it is
  // destroyed after the server.
  SettledClock() : SettledClockOf(SharedSmallFileCache()) {}
};

/// The POSIX path and identity resolution hands on for the site file `name`.
ResolvedEntry Resolved(const std::string& name) {
  return ResolveWinPathEntry("www\\" + name).value_or(ResolvedEntry{});
}

// The first request fills the cache. Swapping the kept bytes for a run of m then makes visible
// where each later body comes from, while the heads must go on describing the file on disk.
TEST(FileResponse, AKeptFileIsServedFromMemoryWithTheSameHeadAndRangesUntilItChanges) {
  SettledClock settled;
  ServerFixture f;
  const std::string content = Bytes(1000);
  f.folder.Write("www/k.bin", content);
  const Expected e = Of("k.bin", "application/octet-stream");
  const std::string whole = e.Whole();
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\n\r\n"), whole + content);
  const ResolvedEntry entry = Resolved("k.bin");
  ASSERT_NE(SharedSmallFileCache().Find(entry.posix, entry.identity), nullptr);
  // Other bytes kept under the file's identity show that the answer comes from memory.
  const std::string marked(1000, 'm');
  ASSERT_TRUE(SharedSmallFileCache().Store(entry.posix, entry.identity,
                                           std::make_shared<const std::string>(marked)));
  // The validators are the disk's: the same Last-Modified and ETag, and the same 304.
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\n\r\n"), whole + marked);
  // The range is cut from the kept bytes, so the body is 100 times m and not bytes 100 to 199 of
  // the file.
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\nRange: bytes=100-199\r\n\r\n"),
            e.Partial(100, 199) + marked.substr(100, 100));
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\nRange: bytes=1000-\r\n\r\n"), e.Unsatisfiable());
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\nIf-None-Match: " + std::string(e.validators.Etag()) + "\r\n\r\n"),
            e.NotModified());
  // A chmod moves only the ctime; the file is read again.
  ASSERT_EQ(::chmod(entry.posix.c_str(), 0640), 0);
  // The head is unchanged because the tag is made of device, inode, size and mtime, none of which
  // a chmod alters. The body goes back from the marked bytes to those on disk.
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\n\r\n"), whole + content);
}

// Each step changes the file in a way a weaker check could miss: a rewrite of equal size, a
// truncation, another file renamed over it, and a removal.
TEST(FileResponse, ChangesToAKeptFileReachTheNextAnswer) {
  SettledClock settled;
  ServerFixture f;
  f.folder.Write("www/c.txt", "first");
  const auto get = [&f] { return f.Exchange("GET /c.txt HTTP/1.0\r\n\r\n"); };
  // Resolves the file anew at each call, so every expected head carries the validators of the
  // moment.
  const auto ok = [](const std::string& body) { return Of("c.txt", "text/plain").Whole() + body; };
  EXPECT_EQ(get(), ok("first"));
  const std::string path = Resolved("c.txt").posix;
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  f.folder.Write("www/c.txt", "FIRST");  // same size, and the mtime put back
  const timespec times[2] = {old.st_atim, old.st_mtim};
  // Restoring the mtime leaves size and mtime as they were, but the call itself moves the ctime,
  // which cannot be set back. A cache that compared only size and mtime would still answer with
  // the first text.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(get(), ok("FIRST"));
  ASSERT_EQ(::truncate(path.c_str(), 2), 0);
  EXPECT_EQ(get(), ok("FI"));
  f.folder.Write("www/other.txt", "replaced");
  std::filesystem::rename(f.folder.Path() / "www/other.txt", f.folder.Path() / "www/c.txt");
  EXPECT_EQ(get(), ok("replaced"));
  f.folder.Remove("www/c.txt");
  // Kept bytes must not outlive the name: the path is resolved for each request, and a missing
  // file gets the 404 page.
  EXPECT_EQ(get(), f.server->Page404);
}

// A file of exactly kSmallFileMax bytes is still kept, so the limit is inclusive. Serving from
// memory keeps the pause after the head, and then a single run of the pump sends the entire body.
TEST(FileResponse, AKeptFileLeavesAsOnePieceAfterThePump) {
  SettledClock settled;
  ServerFixture f;
  const std::string content = Bytes(static_cast<std::size_t>(kSmallFileMax));
  f.folder.Write("www/full.bin", content);
  const std::string head = Of("full.bin", "application/octet-stream").Whole();
  EXPECT_EQ(f.Exchange("GET /full.bin HTTP/1.0\r\n\r\n"), head + content);  // now kept
  const ResolvedEntry entry = Resolved("full.bin");
  ASSERT_NE(SharedSmallFileCache().Find(entry.posix, entry.identity), nullptr);
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /full.bin HTTP/1.0\r\n\r\n");
  EXPECT_EQ(f.sockets.slots[Index].sent, head);  // paused before the piece, as from the file
  EXPECT_EQ(f.sockets.RunPumped(), 1);
  EXPECT_EQ(f.sockets.Paused(), 0u);
  EXPECT_EQ(f.sockets.slots[Index].sent, head + content);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
}

// No settled clock here. A file that changed a moment ago could change again within the same
// timestamp tick and keep its identity, so keeping its bytes could serve stale ones.
TEST(FileResponse, AFileWrittenJustNowIsServedButNotKept) {
  ServerFixture f;
  f.folder.Write("www/fresh.txt", "fresh");
  EXPECT_EQ(f.Exchange("GET /fresh.txt HTTP/1.0\r\n\r\n"),
            Of("fresh.txt", "text/plain").Whole() + "fresh");
  const ResolvedEntry entry = Resolved("fresh.txt");
  // An empty path would find nothing in the cache either, and the check below would pass for the
  // wrong reason.
  ASSERT_FALSE(entry.posix.empty());
  EXPECT_EQ(SharedSmallFileCache().Find(entry.posix, entry.identity), nullptr);
}

// The file version stays the same throughout, so a head remembered for the version alone would be
// wrong as soon as the framing or the type table changes.
TEST(FileResponse, AWholeFileHeadFollowsTheFramingAndTheTypeTableOfEachRequest) {
  SettledClock settled;
  ServerFixture f;
  f.server->Http.KeepAliveSeconds = 5;
  f.folder.Write("www/h.txt", "hello");
  const Expected e = Of("h.txt", "text/plain");
  const auto whole = [&e](std::string_view type, const Framing& framing) {
    return FileHead({type, e.validators.Etag(), e.validators.LastModified(), e.size}, framing);
  };
  // The same file version, asked again and again in turn under each framing.
  const struct {
    std::string request;
    // The first flag is the HTTP/1.1 status line and the last is whether the connection is kept.
    Framing framing;
  } cases[] = {
      {"GET /h.txt HTTP/1.1\r\n\r\n", {true, true, true}},
      {"GET /h.txt HTTP/1.0\r\n\r\n", {false, true, false}},
      {"GET /h.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {false, true, true}},
      {"GET /h.txt HTTP/1.1\r\nConnection: close\r\n\r\n", {true, true, false}},
  };
  // The second round asks for each framing again after the others have been served, so a head left
  // over from another framing would be caught.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(f.Exchange(c.request), whole("text/plain", c.framing) + "hello") << c.request;
    }
  }
  // Another type for the extension reaches the next head of the unchanged file.
  const std::string extensions[] = {"TXT", ""};
  const std::string types[] = {"text/x-notes", ""};
  // Replaces the table while the server runs. The file still has its old tag and date, yet its
  // next head must carry the new type.
  f.server->MimeIndex.Build(extensions, types);
  EXPECT_EQ(f.Exchange(cases[0].request), whole("text/x-notes", cases[0].framing) + "hello");
  // Without persistent connections the head is the closing one again.
  f.server->Http.KeepAliveSeconds = 0;
  // Even an HTTP/1.1 request now gets the default framing, while the replaced type table stays in
  // force.
  EXPECT_EQ(f.Exchange("GET /h.txt HTTP/1.1\r\n\r\n"), whole("text/x-notes", {}) + "hello");
}

}  // namespace
}  // namespace tallowmere
