/*
 * Runs folder listings through a server fixture with fake sockets and compares what each
 * connection was sent. A test typically connects, lets a request arrive and drains the pending
 * work; afterwards the bytes are in the socket's sent text and the outcome is in the slot's
 * fields. A listing gives way to the socket pump between entries, and the tests use those gaps to
 * count pumps or to change what the slot is doing midway.
 */
#include "http/listing_response.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "http/request_head.h"
#include "support/fake_background_work.h"
#include "support/server_fixture.h"

namespace tallowmere {
namespace {

using testing::ServerFixture;

// The head carries no Content-Length, so closing the connection is what marks the end of the page;
// that is why the tests look at CloseWhenSent.
const std::string kHead =
    "HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
    "Cache-Control: max-age=500\r\n\r\n";
const std::string kFooter =
    "<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n</BODY>\r\n</HTML>";

// Puts target and text in as given, so callers pass them already encoded: target percent-encoded,
// text HTML-escaped.
std::string Entry(const std::string& target, const std::string& text, bool file) {
  return "<BR><A HREF=\"" + target + "\"><IMG SRC=\"/?WS=" + (file ? "Binary" : "Folder") +
         ".gif\" BORDER=0>" + text + "</A>\r\n";
}

TEST(Listing, ListsEveryEntryInOrderWithThePumpBetween) {
  ServerFixture f;
  f.folder.Write("www/docs/b.txt", "b");
  f.folder.Write("www/docs/A file.txt", "a");
  std::filesystem::create_directories(f.folder.Path() / "www/docs/sub");
  const int16_t Index = f.Connect();
  const int pumps = f.sockets.pumps;
  f.Arrive(Index, "GET /docs/ HTTP/1.0\r\nHost: site.test\r\n\r\n");
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent,
            kHead + "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: site.test/docs/</H1>\r\n<HR>\r\n" +
                Entry(".", ".", false) + Entry("..", "..", false) +
                Entry("A%20file.txt", "A file.txt", true) + Entry("b.txt", "b.txt", true) +
                Entry("sub", "sub", false) + kFooter);
  // Five entries make four pumps, before the second to the fifth, and one more before the search
  // that finds nothing.
  EXPECT_EQ(f.sockets.pumps - pumps, 5);  // before each further entry and before the last search
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseListing);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
}

TEST(Listing, AHeadRequestGetsTheHeadAlone) {
  ServerFixture f;
  f.folder.Write("www/docs/b.txt", "b");
  const int16_t Index = f.Connect();
  const int pumps = f.sockets.pumps;
  f.Arrive(Index, "HEAD /docs/ HTTP/1.0\r\nHost: site.test\r\n\r\n");
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent, kHead);
  EXPECT_EQ(f.sockets.pumps, pumps);  // the folder is not read
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
}

// POSIX file systems allow ? and * in names, Windows does not. Used as a pattern, * would match
// other entries too, so files and folders are mixed here to make a wrong icon show.
TEST(Listing, IconsShowWhatEachEntryIsWhateverItsName) {
  ServerFixture f;
  // Names that a pattern search or a path would read as something else.
  for (const char* name : {"what?.txt", "a*b.png", "*", "back\\slash", "x?"})
    f.folder.Write(std::string("www/odd/") + name, "f");
  for (const char* name : {"dir?", "d*r"})
    std::filesystem::create_directories(f.folder.Path() / "www/odd" / name);
  const std::string listing = f.Exchange("GET /odd/ HTTP/1.0\r\n\r\n");
  EXPECT_NE(listing.find(Entry("%2A", "*", true)), std::string::npos) << listing;
  EXPECT_NE(listing.find(Entry("a%2Ab.png", "a*b.png", true)), std::string::npos);
  EXPECT_NE(listing.find(Entry("back%5Cslash", "back\\slash", true)), std::string::npos);
  EXPECT_NE(listing.find(Entry("d%2Ar", "d*r", false)), std::string::npos);
  EXPECT_NE(listing.find(Entry("dir%3F", "dir?", false)), std::string::npos);
  EXPECT_NE(listing.find(Entry("what%3F.txt", "what?.txt", true)), std::string::npos);
  EXPECT_NE(listing.find(Entry("x%3F", "x?", true)), std::string::npos);
}

// The request is held with its one folder read queued, then that read is completed by hand. The
// empty queue afterwards shows that the listing asked for no second read. Without a Host line the
// heading is the path alone.
TEST(Listing, AFolderNotInMemoryIsReadOnceOffTheLoopForTheIndexPagesAndTheListing) {
  ServerFixture f;
  testing::FakeBackgroundWork workers;
  f.folder.Write("www/docs/b.txt", "b");
  f.folder.Write("www/docs/A.txt", "a");
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /docs/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ(f.sockets.slots[Index].sent, "");  // the index-page probes wait for the folder
  EXPECT_EQ(workers.Queued(), 1u);
  workers.Begin();
  workers.Finish();
  EXPECT_EQ(workers.Queued(), 0u);  // the listing uses the same read
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent,
            kHead + "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: /docs/</H1>\r\n<HR>\r\n" +
                Entry(".", ".", false) + Entry("..", "..", false) + Entry("A.txt", "A.txt", true) +
                Entry("b.txt", "b.txt", true) + kFooter);
}

// The expected heading ends right after the path, which also shows that the query is left out.
TEST(Listing, EscapesNamesHostAndPath) {
  ServerFixture f;
  f.folder.Write("www/x<y/<b>&\"q\".txt", "x");
  const std::string listing = f.Exchange("GET /x<y/?<q> HTTP/1.0\r\nHost: <i>h\r\n\r\n");
  EXPECT_NE(listing.find("<H1>Directory Listing of: &lt;i&gt;h/x&lt;y/</H1>"), std::string::npos);
  EXPECT_NE(listing.find(Entry("%3Cb%3E%26%22q%22.txt", "&lt;b&gt;&amp;&quot;q&quot;.txt", true)),
            std::string::npos);
}

TEST(Listing, AFolderGoneBeforeItsListingGetsTheNotFoundPageAndNoListing) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  const RequestHead request("GET /gone/ HTTP/1.0\r\n\r\n");
  // Spawned directly rather than by a request, so that ServeListing itself meets the folder that
  // was never created.
  f.server->Handlers.Spawn(ServeListing(*f.server, Index, "www\\gone\\", request));
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent, "HTTP/1.0 404 Not Found\r\n\r\nmissing");
  EXPECT_EQ(f.Slot(Index).FindHandle, 0) << "no search was kept";
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
}

TEST(Listing, StopsWhenTheSlotChangesHandsOrGetsASecondListing) {
  ServerFixture f;
  for (int i = 0; i < 5; ++i) f.folder.Write("www/d/f" + std::to_string(i), "x");
  // With a single slot, the connection made after the close must get the same Index, which the
  // ASSERT below confirms.
  f.server->SocketCount = 1;
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /d/ HTTP/1.0\r\n\r\n");
  f.sockets.RunPumped();
  f.sockets.Close(Index);
  ASSERT_EQ(f.Connect(), Index);
  f.Drain();
  // The first listing was left part way. Had it gone on, its entries would land in the new
  // connection and its end would set CloseWhenSent there.
  EXPECT_EQ(f.sockets.slots[Index].sent, "");
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kFalse);

  // A second complete request on the same connection starts a second listing on the slot.
  f.Arrive(Index, "GET /d/ HTTP/1.0\r\n\r\n");
  f.sockets.RunPumped();
  f.Arrive(Index, "GET /d/ HTTP/1.0\r\n\r\n");
  f.Drain();
  const std::string& sent = f.sockets.slots[Index].sent;
  // The first listing stopped; the second ran to its end: one footer in all.
  EXPECT_EQ(sent.find(kFooter), sent.rfind(kFooter));
  EXPECT_NE(sent.find(kFooter), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - kFooter.size()), kFooter);
}

}  // namespace
}  // namespace tallowmere
