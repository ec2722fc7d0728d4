#include "http/file_response.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/server_fixture.h"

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
  const std::string content = Bytes(150000);
  f.folder.Write("www/big.bin", content);
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\nHost: site.test\r\n\r\n");
  const std::string head = Head("HTTP/1.0 200 Ok", "application/octet-stream", "", " 150000");
  EXPECT_EQ(f.sockets.slots[Index].sent, head);  // paused before the first piece
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseFile);
  EXPECT_EQ(f.Slot(Index).SendOk, kTrue);
  const std::size_t pieces[] = {65536, 65536, 18928};
  std::size_t expected = head.size();
  for (std::size_t piece : pieces) {
    EXPECT_EQ(f.sockets.RunPumped(), 1);
    expected += piece;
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
  f.folder.Write("www/big.bin", Bytes(200000));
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
  f.folder.Write("www/big.bin", Bytes(200000));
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
  const std::string content = Bytes(150000);
  f.folder.Write("www/shrink.bin", content);
  f.folder.Write("www/grow.bin", content);
  const int16_t shrink = f.Connect();
  f.Arrive(shrink, "GET /shrink.bin HTTP/1.0\r\n\r\n");
  const int16_t grow = f.Connect();
  f.Arrive(grow, "GET /grow.bin HTTP/1.0\r\n\r\n");
  f.sockets.RunPumped();  // first piece of each
  std::filesystem::resize_file(f.folder.Path() / "www/shrink.bin", 70000);
  f.folder.Write("www/grow.bin", content + content);
  f.Drain();
  const std::string headLength = "Content-Length: 150000\r\n\r\n";
  const std::string& shrunk = f.sockets.slots[shrink].sent;
  EXPECT_EQ(shrunk.substr(shrunk.find(headLength) + headLength.size()), content.substr(0, 70000));
  EXPECT_NE(f.sockets.State(shrink), sckConnected);  // the connection ends where the bytes do
  const std::string& grown = f.sockets.slots[grow].sent;
  EXPECT_EQ(grown.substr(grown.find(headLength) + headLength.size()), content);
}

TEST(FileResponse, ASecondRequestDuringATransferGetsTheSetupError) {
  ServerFixture f;
  const std::string content = Bytes(100000);
  f.folder.Write("www/big.bin", content);
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\n\r\n");
  f.Arrive(Index, "GET /big.bin HTTP/1.0\r\n\r\n");  // the same text again makes it complete
  const std::string& sent = f.sockets.slots[Index].sent;
  EXPECT_NE(sent.find("HTTP/1.0 404 Not Found\r\nContent-Type: Text/Plain\r\n\r\nServer Setup Error; a "
                      "Folder defined in the domain folder was not defined correctly (namely the one "
                      "you are using"),
            std::string::npos);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseFile);
}

}  // namespace
}  // namespace tallowmere
