#include "connections/slot_events.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/load_defaults.h"
#include "support/server_fixture.h"

namespace tallowmere {
namespace {

using testing::ServerFixture;

struct SearchCase {
  int16_t socketCount;
  std::vector<int16_t> busy;
  int16_t nextSlot;
  int16_t expectedSlot;  // 0: left waiting
  int16_t expectedNext;
};

class SlotSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SlotSearch, PlacesRoundThePoolFromNextSlot) {
  const SearchCase& c = GetParam();
  ServerFixture f;
  f.server->SocketCount = c.socketCount;
  for (int16_t i = 1; i <= c.socketCount; ++i) f.sockets.Create(i);
  for (int16_t i : c.busy) f.sockets.slots[i].state = sckConnected;
  f.server->NextSlot = c.nextSlot;
  sckListener_ConnectionRequest(*f.server, 7);
  int16_t placed = 0;
  for (int16_t i = 1; i <= c.socketCount; ++i)
    if (f.sockets.slots[i].acceptedRequest == 7) placed = i;
  EXPECT_EQ(placed, c.expectedSlot);
  EXPECT_EQ(f.server->NextSlot, c.expectedNext);
}

INSTANTIATE_TEST_SUITE_P(Table, SlotSearch,
                         ::testing::Values(SearchCase{3, {1, 2}, 1, 3, 2},  // skips busy slots
                                           SearchCase{3, {}, 3, 3, 1},      // wraps after the last
                                           SearchCase{3, {3}, 3, 1, 1},     // search wraps too
                                           SearchCase{1, {}, 1, 1, 1},      // a pool of one
                                           SearchCase{4, {}, 9, 1, 2},      // past a lowered pool
                                           SearchCase{2, {1, 2}, 1, 0, 1}));  // full: waits

TEST(SlotEvents, AcceptLogsThePeerAndResetsTheRecord) {
  ServerFixture f;
  f.server->NextSlot = 2;
  ConnectionSlot& slot = f.Slot(2);
  slot.FilePath = "old";
  slot.FilePos = 99;
  slot.Phase = kPhaseFile;
  slot.CloseWhenSent = kTrue;
  slot.Request = "GET / HTTP/1.0";
  slot.FindHandle = 5;
  slot.SendOk = kTrue;
  slot.FindData.cFileName[0] = 'x';
  const int16_t Index = f.Connect("10.1.2.3");
  ASSERT_EQ(Index, 2);
  EXPECT_EQ(slot.FilePath, "");
  EXPECT_EQ(slot.FilePos, 1);
  EXPECT_EQ(slot.Phase, kPhaseNone);
  EXPECT_EQ(slot.CloseWhenSent, kFalse);
  EXPECT_EQ(slot.Request, "");
  EXPECT_EQ(slot.IdleSeconds, 300);
  EXPECT_EQ(slot.FindHandle, 0);
  EXPECT_EQ(slot.SendOk, kFalse);
  EXPECT_EQ(slot.FindData.cFileName[0], 'x');  // not reset
  const std::string log = f.folder.Read("logs/main.log");
  EXPECT_NE(log.find("\r\nIncomming request from 10.1.2.3 on socket 2\r\n"), std::string::npos);
}

TEST(SlotEvents, IdleSweepCountsDownAndClosesAtTheThreeHundredthTick) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  BeginAnswer(*f.server, Index);  // the request is complete: only the idle countdown is left
  for (int tick = 1; tick < 300; ++tick) {
    tmrSecond_Timer(*f.server);
    ASSERT_EQ(f.sockets.State(Index), sckConnected) << "tick " << tick;
  }
  EXPECT_EQ(f.Slot(Index).IdleSeconds, 1);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "1");
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Index), sckClosed);
  EXPECT_EQ(f.Slot(Index).IdleSeconds, 0);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "1");  // connected when examined
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.Slot(Index).IdleSeconds, 0);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "0");
  // The idle close writes no log line.
  EXPECT_EQ(f.folder.Read("logs/main.log").find("Error"), std::string::npos);
}

TEST(SlotEvents, APeerGoneBeforeItsAnswerFreesTheSlotAtOnce) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  f.sockets.slots[Index].state = sckClosing;  // the control's report of the peer's end
  www_Close(*f.server, Index);
  EXPECT_EQ(f.sockets.State(Index), sckClosed);  // no wait for the sweep
  EXPECT_EQ(f.Slot(Index).IdleSeconds, -1);
  EXPECT_EQ(f.sockets.slots[Index].closes, 1);
}

TEST(SlotEvents, ARequestNotCompleteWithinThirtySecondsIsClosedHoweverItTrickles) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  const int16_t Answered = f.Connect();
  BeginAnswer(*f.server, Answered);
  const std::string request = "GET /slow";
  for (int tick = 1; tick < 30; ++tick) {
    // A byte now and then resets the idle countdown, but the request never completes.
    if (tick % 3 == 0) f.Arrive(Index, request.substr(static_cast<std::size_t>(tick / 3 - 1), 1));
    tmrSecond_Timer(*f.server);
    ASSERT_EQ(f.sockets.State(Index), sckConnected) << "tick " << tick;
  }
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Index), sckClosed);
  EXPECT_EQ(f.sockets.State(Answered), sckConnected);  // its request was complete in time
  EXPECT_EQ(f.sockets.slots[Index].sent, "");  // closed without a word, like an idle close
}

TEST(SlotEvents, ASlotAboveAPoolMadeSmallerIsStillTimedButNotCounted) {
  ServerFixture f;
  int16_t Index = 0;
  while (Index < 3) Index = f.Connect();
  BeginAnswer(*f.server, Index);
  f.Slot(Index).IdleSeconds = 2;
  f.server->SocketCount = 2;  // as a reload from a smaller sockets.dat leaves it
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Index), sckConnected);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "2");
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Index), sckClosed);
}

TEST(SlotEvents, ActivityRestartsTheCountdownAndNotTimedSlotsAreLeftAlone) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  BeginAnswer(*f.server, Index);
  for (int tick = 0; tick < 10; ++tick) tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.Slot(Index).IdleSeconds, 290);
  www_SendProgress(*f.server, Index);
  EXPECT_EQ(f.Slot(Index).IdleSeconds, 300);
  f.Slot(Index).IdleSeconds = -1;
  for (int tick = 0; tick < 400; ++tick) tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Index), sckConnected);
}

TEST(SlotEvents, SendCompleteClosesOnlyAnsweredConnections) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  f.Slot(Index).IdleSeconds = 12;
  www_SendComplete(*f.server, Index);
  EXPECT_EQ(f.sockets.State(Index), sckConnected);
  EXPECT_EQ(f.Slot(Index).IdleSeconds, 300);
  f.Slot(Index).CloseWhenSent = 1;  // only exactly -1 counts as true
  www_SendComplete(*f.server, Index);
  EXPECT_EQ(f.sockets.State(Index), sckConnected);
  f.Slot(Index).CloseWhenSent = kTrue;
  www_SendComplete(*f.server, Index);
  EXPECT_EQ(f.sockets.State(Index), sckClosed);
}

TEST(SlotEvents, GuardedSendSendsOnlyWhileConnected) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  EXPECT_TRUE(www_SendData(*f.server, Index, "abc"));
  EXPECT_EQ(f.sockets.slots[Index].sent, "abc");
  f.sockets.slots[Index].state = sckClosing;  // the peer has just closed
  EXPECT_FALSE(www_SendData(*f.server, Index, "def"));
  EXPECT_EQ(f.sockets.slots[Index].sent, "abc");
  EXPECT_EQ(f.sockets.State(Index), sckClosed);
}

TEST(SlotEvents, ErrorsAreLoggedAndCloseOrRestart) {
  ServerFixture f;
  f.server->NextSlot = 4;
  const int16_t Index = f.Connect();
  ASSERT_EQ(Index, 4);
  www_Error(*f.server, Index);
  EXPECT_EQ(f.sockets.State(Index), sckClosed);
  const int listensBefore = f.sockets.listens;
  const int bindsBefore = f.sockets.binds;
  sckListener_Error(*f.server);
  EXPECT_TRUE(f.sockets.listening);
  EXPECT_EQ(f.sockets.listens, listensBefore + 1);
  EXPECT_EQ(f.sockets.binds, bindsBefore);  // listening again needs no new bind
  const std::string log = f.folder.Read("logs/main.log");
  EXPECT_NE(log.find("\r\nError On Socket: 4\r\n"), std::string::npos);
  EXPECT_NE(log.find("\r\nIncomming Socket Error; Rebooting Socket\r\n"), std::string::npos);
}

TEST(SlotEvents, SweepNeverTouchesSocketsThatDoNotExist) {
  ServerFixture f;
  f.server->SocketCount = 8;  // as if a load had not created 5 to 8 yet
  tmrSecond_Timer(*f.server);
  for (int16_t i = 5; i <= 8; ++i) EXPECT_FALSE(f.sockets.Exists(i));
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "0");
}

TEST(KeptConnections, AKeptAnswerReadsTheNextRequestOnceItHasLeftAndIdlesForKeepalive) {
  ServerFixture f;
  f.server->Http.KeepAliveSeconds = 3;
  const int16_t Index = f.Connect();
  BeginAnswer(*f.server, Index, true);
  EXPECT_TRUE(f.sockets.slots[Index].inputHeld) << "the next request waits unread";
  EXPECT_FALSE(f.sockets.slots[Index].inputEnded);
  AnswerSent(*f.server, Index);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kFalse);
  EXPECT_EQ(f.sockets.slots[Index].resumes, 0) << "not before the answer has left";
  www_SendProgress(*f.server, Index);
  EXPECT_EQ(f.sockets.slots[Index].resumes, 0);
  www_SendComplete(*f.server, Index);
  EXPECT_EQ(f.sockets.State(Index), sckConnected);
  EXPECT_EQ(f.sockets.slots[Index].resumes, 1);
  EXPECT_FALSE(f.sockets.slots[Index].resumedPending);
  EXPECT_EQ(f.Slot(Index).RequestSeconds, kRequestSeconds);
  EXPECT_NE(f.Slot(Index).IdleSince, 0u);
  // Idle, it is not trickling: the request deadline waits for a first byte, and the keepalive
  // countdown closes it after three seconds, on the fourth tick.
  for (int tick = 1; tick <= 3; ++tick) {
    tmrSecond_Timer(*f.server);
    ASSERT_EQ(f.sockets.State(Index), sckConnected) << "tick " << tick;
  }
  EXPECT_EQ(f.Slot(Index).RequestSeconds, kRequestSeconds);
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Index), sckClosed);
  www_SendComplete(*f.server, Index);
  EXPECT_EQ(f.sockets.slots[Index].resumes, 1) << "a completion after the close does nothing";
}

TEST(KeptConnections, TheNextRequestHasItsDeadlineFromItsFirstByteOrFromTheAnswersEnd) {
  ServerFixture f;
  f.server->Http.KeepAliveSeconds = 100;
  const int16_t Trickling = f.Connect();
  const int16_t Held = f.Connect();
  for (const int16_t i : {Trickling, Held}) {
    BeginAnswer(*f.server, i, true);
    AnswerSent(*f.server, i);
  }
  f.Slot(Held).Request = "GET /next";  // the start of a pipelined request, held by the server
  for (const int16_t i : {Trickling, Held}) www_SendComplete(*f.server, i);
  EXPECT_TRUE(f.sockets.slots[Held].resumedPending);
  EXPECT_EQ(f.Slot(Held).IdleSince, 0u) << "not idle: its next request has begun";
  for (int tick = 1; tick <= 40; ++tick) tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Held), sckClosed) << "30 s from the end of the answer";
  EXPECT_EQ(f.sockets.State(Trickling), sckConnected) << "idle, within its keepalive";
  f.Arrive(Trickling, "GET /");
  for (int tick = 1; tick < 30; ++tick) tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Trickling), sckConnected);
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.sockets.State(Trickling), sckClosed) << "30 s from its first byte";
}

TEST(KeptConnections, AnAnswerThatMustCloseEndsInputAndClosesOnceSent) {
  ServerFixture f;
  f.server->Http.KeepAliveSeconds = 5;
  const int16_t Index = f.Connect();
  BeginAnswer(*f.server, Index, true);
  CloseAfterAnswer(*f.server, Index);
  EXPECT_TRUE(f.sockets.slots[Index].inputEnded);
  EXPECT_FALSE(f.sockets.slots[Index].inputHeld);
  AnswerSent(*f.server, Index);
  www_SendComplete(*f.server, Index);
  EXPECT_EQ(f.sockets.State(Index), sckClosed);
  EXPECT_EQ(f.sockets.slots[Index].resumes, 0);

  // Kept, but a reload switched persistent connections off before the answer left.
  const int16_t Later = f.Connect();
  BeginAnswer(*f.server, Later, true);
  AnswerSent(*f.server, Later);
  f.server->Http.KeepAliveSeconds = 0;
  www_SendComplete(*f.server, Later);
  EXPECT_EQ(f.sockets.State(Later), sckClosed);
  EXPECT_EQ(f.sockets.slots[Later].resumes, 0);
}

TEST(KeptConnections, AFullPoolClosesTheKeptConnectionIdleLongestForTheClientWaiting) {
  ServerFixture f;
  f.server->Http.KeepAliveSeconds = 60;
  ASSERT_EQ(f.server->SocketCount, 4);
  // Slots 1 to 3 go idle in the order 2, 3, 1; slot 4 is answering.
  int16_t slots[4];
  for (int16_t& i : slots) i = f.Connect();
  for (const int16_t i : {slots[1], slots[2], slots[0]}) {
    BeginAnswer(*f.server, i, true);
    AnswerSent(*f.server, i);
    www_SendComplete(*f.server, i);
  }
  BeginAnswer(*f.server, slots[3], true);
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "1") << "requests under way";
  EXPECT_EQ(f.server->Labels.lblOpenConnections, "4");

  const int16_t placed = f.Connect("10.9.9.9");
  EXPECT_EQ(placed, slots[1]) << "the one idle longest made room at once";
  EXPECT_EQ(f.sockets.slots[slots[1]].closes, 1);
  EXPECT_EQ(f.Slot(placed).IdleSince, 0u);
  // A kept connection whose next request has begun is not idle.
  f.Arrive(slots[2], "GET");
  EXPECT_EQ(f.Connect(), slots[0]);
  // Nothing idle is left: the next client waits for a slot to free.
  EXPECT_EQ(f.Connect(), 0);
  for (const int16_t i : slots) EXPECT_EQ(f.sockets.State(i), sckConnected);
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "4");
  EXPECT_EQ(f.server->Labels.lblOpenConnections, "4");
}

}  // namespace
}  // namespace tallowmere

namespace tallowmere {
namespace {

TEST(StatusLabels, ShowTheLoadAndTheConnectedCountAfterEachTick) {
  testing::ServerFixture f;
  std::vector<bool> updates;  // what each view update was for
  f.server->LabelsChanged = [&](bool afterLoad) { updates.push_back(afterLoad); };
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "0");
  const int16_t a = f.Connect(), b = f.Connect(), c = f.Connect();
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "3");
  EXPECT_EQ(f.server->Labels.lblOpenConnections, "3");
  f.sockets.Close(a);
  f.sockets.Close(b);
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "1");
  f.sockets.Close(c);
  f.folder.Write("options/port.dat", "81\r\n");
  f.folder.Write("options/loginfo.dat", "0,1,1\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->Labels.lblPort, "81");
  EXPECT_EQ(f.server->Labels.lblLogToFile, "No");
  EXPECT_EQ(f.server->Labels.lblLockLog, "Yes");
  EXPECT_EQ(f.server->Labels.lblReferLog, "Yes");
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "1");  // until the next tick
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.server->Labels.lblCurrentConnections, "0");
  EXPECT_EQ(updates, (std::vector<bool>{false, false, false, true, false}));
}

}  // namespace
}  // namespace tallowmere
