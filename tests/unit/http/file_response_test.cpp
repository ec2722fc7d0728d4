#include "http/file_response.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/small_file_cache.h"
#include "platform/win_path.h"
#include "support/server_fixture.h"
#include "support/settled_clock.h"

namespace tallowmere {
namespace {

using testing::ServerFixture;

std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string Head(const std::string& status, const std::string& type, const std::string& extra,
                 const std::string& length) {
  return status + "\r\nCache-Control: max-age = 500 seconds\r\nConnection: Closed\r\n"
                  "Server: Tallowmere\r\nContent-Type: " + type + "\r\n" + extra +
         "Content-Length:" + length + "\r\n\r\n";
}

TEST(FileResponse, WholeFileGoesOutInPiecesWithThePumpBeforeEach) {
  ServerFixture f;
  const std::size_t piece = static_cast<std::size_t>(kPieceSize);
  const std::size_t size = 2 * piece + 18928;
  const std::string content = Bytes(size);
  f.folder.Write("www/big.bin", content);
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\nHost: site.test\r\n\r\n");
  const std::string head =
      Head("HTTP/1.0 200 Ok", "application/octet-stream", "", " " + std::to_string(size));
  EXPECT_EQ(f.sockets.slots[Index].sent, head);  // paused before the first piece
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseFile);
  EXPECT_EQ(f.Slot(Index).SendOk, kTrue);
  const std::size_t pieces[] = {piece, piece, 18928};
  std::size_t expected = head.size();
  for (std::size_t length : pieces) {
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
  const int pumps = f.sockets.pumps;
  EXPECT_EQ(f.Exchange("GET /empty.txt HTTP/1.0\r\n\r\n"), Head("HTTP/1.0 200 Ok", "text/plain", "", " 0"));
  EXPECT_EQ(f.sockets.pumps, pumps);
}

TEST(FileResponse, ContentTypeComesFromTheTableWithoutRegardToCase) {
  ServerFixture f;
  f.folder.Write("www/index.HTML", "x");
  f.folder.Write("www/notes.unknown", "y");
  EXPECT_EQ(f.Exchange("GET /index.HTML HTTP/1.0\r\n\r\n"), Head("HTTP/1.0 200 Ok", "text/html", "", " 1") + "x");
  EXPECT_EQ(f.Exchange("GET /notes.unknown HTTP/1.0\r\n\r\n"),
            Head("HTTP/1.0 200 Ok", "application/octet-stream", "", " 1") + "y");
}

struct RangeCase {
  const char* header;  // "" for none
  const char* status;
  const char* contentRange;
  int64_t first;
  int64_t count;
};

class Ranges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, FollowHttp) {
  const RangeCase& c = GetParam();
  ServerFixture f;
  const std::string content = Bytes(1000);
  f.folder.Write("www/r.bin", content);
  std::string request = "GET /r.bin HTTP/1.0\r\n";
  if (*c.header) request += std::string("Range: ") + c.header + "\r\n";
  request += "\r\n";
  const std::string extra = *c.contentRange ? std::string("Content-Range: ") + c.contentRange + "\r\n" : "";
  EXPECT_EQ(f.Exchange(request),
            Head(c.status, "application/octet-stream", extra, " " + std::to_string(c.count)) +
                content.substr(c.first, c.count))
      << c.header;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ranges,
    ::testing::Values(
        RangeCase{"", "HTTP/1.0 200 Ok", "", 0, 1000},
        RangeCase{"bytes=0-", "HTTP/1.0 200 Ok", "", 0, 1000},
        RangeCase{"bytes=", "HTTP/1.0 200 Ok", "", 0, 1000},
        RangeCase{"bytes=1-2,5-6", "HTTP/1.0 200 Ok", "", 0, 1000},
        RangeCase{"items=1-2", "HTTP/1.0 200 Ok", "", 0, 1000},
        RangeCase{"bytes=100-", "HTTP/1.0 206 Partial Content", "bytes 100-999/1000", 100, 900},
        RangeCase{"bytes=100-199", "HTTP/1.0 206 Partial Content", "bytes 100-199/1000", 100, 100},
        RangeCase{"bytes=990-5000", "HTTP/1.0 206 Partial Content", "bytes 990-999/1000", 990, 10},
        RangeCase{"bytes=0-0", "HTTP/1.0 206 Partial Content", "bytes 0-0/1000", 0, 1},
        RangeCase{"bytes=-10", "HTTP/1.0 206 Partial Content", "bytes 990-999/1000", 990, 10},
        RangeCase{"bytes=-5000", "HTTP/1.0 206 Partial Content", "bytes 0-999/1000", 0, 1000},
        RangeCase{"bytes=1000-", "HTTP/1.0 416 Range Not Satisfiable", "bytes */1000", 0, 0},
        RangeCase{"bytes=99999999999999999999-", "HTTP/1.0 416 Range Not Satisfiable", "bytes */1000", 0, 0},
        RangeCase{"bytes=-0", "HTTP/1.0 416 Range Not Satisfiable", "bytes */1000", 0, 0}));

TEST(FileResponse, TransferEndsWhenTheSlotChangesHands) {
  ServerFixture f;
  f.folder.Write("www/big.bin", Bytes(3 * static_cast<std::size_t>(kPieceSize)));
  f.server->SocketCount = 1;
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\n\r\n");
  f.sockets.RunPumped();  // one piece out, paused again
  f.sockets.Close(Index);
  ASSERT_EQ(f.Connect(), Index);  // the new connection gets the same slot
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
  f.sockets.slots[Index].state = sckClosing;
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent.size(), sent);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
}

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
  f.folder.Write("www/grow.bin", content + content);
  f.Drain();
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
  ASSERT_GE(sent.size(), content.size());
  EXPECT_EQ(sent.substr(sent.size() - content.size()), content);  // the file, whole, and nothing after
  EXPECT_EQ(sent.find("HTTP/1.0", 1), std::string::npos);         // one head only
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseFile);
}

/// Lets the file answers keep files written just now, for one test.
struct SettledClock : testing::SettledClockOf<SmallFileCache> {
  SettledClock() : SettledClockOf(SharedSmallFileCache()) {}
};

/// The POSIX path and identity resolution hands on for the site file `name`.
ResolvedEntry Resolved(const std::string& name) {
  return ResolveWinPathEntry("www\\" + name).value_or(ResolvedEntry{});
}

TEST(FileResponse, AKeptFileIsServedFromMemoryWithTheSameHeadAndRangesUntilItChanges) {
  SettledClock settled;
  ServerFixture f;
  const std::string content = Bytes(1000);
  f.folder.Write("www/k.bin", content);
  const std::string whole = Head("HTTP/1.0 200 Ok", "application/octet-stream", "", " 1000");
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\n\r\n"), whole + content);
  const ResolvedEntry entry = Resolved("k.bin");
  ASSERT_NE(SharedSmallFileCache().Find(entry.posix, entry.identity), nullptr);
  // Other bytes kept under the file's identity show that the answer comes from memory.
  const std::string marked(1000, 'm');
  ASSERT_TRUE(SharedSmallFileCache().Store(entry.posix, entry.identity,
                                           std::make_shared<const std::string>(marked)));
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\n\r\n"), whole + marked);
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\nRange: bytes=100-199\r\n\r\n"),
            Head("HTTP/1.0 206 Partial Content", "application/octet-stream",
                 "Content-Range: bytes 100-199/1000\r\n", " 100") +
                marked.substr(100, 100));
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\nRange: bytes=1000-\r\n\r\n"),
            Head("HTTP/1.0 416 Range Not Satisfiable", "application/octet-stream",
                 "Content-Range: bytes */1000\r\n", " 0"));
  // A chmod moves only the ctime; the file is read again.
  ASSERT_EQ(::chmod(entry.posix.c_str(), 0640), 0);
  EXPECT_EQ(f.Exchange("GET /k.bin HTTP/1.0\r\n\r\n"), whole + content);
}

TEST(FileResponse, ChangesToAKeptFileReachTheNextAnswer) {
  SettledClock settled;
  ServerFixture f;
  f.folder.Write("www/c.txt", "first");
  const auto get = [&f] { return f.Exchange("GET /c.txt HTTP/1.0\r\n\r\n"); };
  const auto ok = [](const std::string& body) {
    return Head("HTTP/1.0 200 Ok", "text/plain", "", " " + std::to_string(body.size())) + body;
  };
  EXPECT_EQ(get(), ok("first"));
  const std::string path = Resolved("c.txt").posix;
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  f.folder.Write("www/c.txt", "FIRST");  // same size, and the mtime put back
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(get(), ok("FIRST"));
  ASSERT_EQ(::truncate(path.c_str(), 2), 0);
  EXPECT_EQ(get(), ok("FI"));
  f.folder.Write("www/other.txt", "replaced");
  std::filesystem::rename(f.folder.Path() / "www/other.txt", f.folder.Path() / "www/c.txt");
  EXPECT_EQ(get(), ok("replaced"));
  f.folder.Remove("www/c.txt");
  EXPECT_EQ(get(), f.server->Page404);
}

TEST(FileResponse, AKeptFileLeavesAsOnePieceAfterThePump) {
  SettledClock settled;
  ServerFixture f;
  const std::string content = Bytes(static_cast<std::size_t>(kSmallFileMax));
  f.folder.Write("www/full.bin", content);
  const std::string head = Head("HTTP/1.0 200 Ok", "application/octet-stream", "",
                                " " + std::to_string(kSmallFileMax));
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

TEST(FileResponse, AFileWrittenJustNowIsServedButNotKept) {
  ServerFixture f;
  f.folder.Write("www/fresh.txt", "fresh");
  EXPECT_EQ(f.Exchange("GET /fresh.txt HTTP/1.0\r\n\r\n"),
            Head("HTTP/1.0 200 Ok", "text/plain", "", " 5") + "fresh");
  const ResolvedEntry entry = Resolved("fresh.txt");
  ASSERT_FALSE(entry.posix.empty());
  EXPECT_EQ(SharedSmallFileCache().Find(entry.posix, entry.identity), nullptr);
}

}  // namespace
}  // namespace tallowmere
