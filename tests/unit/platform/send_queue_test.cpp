// The send queue as plain data: what joins, what a write gathers, what is left after bytes
// leave, and the hold, coalescing and bound rules.

#include "platform/send_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tallowmere {
namespace {

/// The text a write would gather now, joined.
std::string Gathered(const SendQueue& queue, std::size_t* pieces = nullptr) {
  // Gathering only looks: the bytes stay queued until Consume, so a test can call this repeatedly
  // and still compare Unsent with the whole text.
  std::string text;
  const std::size_t count =
      queue.GatherText([&](const char* data, std::size_t size) { text.append(data, size); });
  if (pieces) *pieces = count;
  return text;
}

TEST(SendQueue, TextJoinsTheTailOnlyWhileNoWriteIsUnderWayAndThePieceStaysSmall) {
  struct Case {
    const char* name;
    std::vector<std::size_t> pushes;  // sizes, in order
    bool writingAfterFirst;
    std::size_t pieces;  // what one write gathers
  };
  // The five short pushes, 92 bytes together, end in one piece. In the fourth case the last 10
  // bytes do not join the 5000 before them, so three pieces come out.
  const Case cases[] = {
      {"a head line by line", {17, 38, 20, 15, 2}, false, 1},
      {"a write under way keeps its piece", {17, 38}, true, 2},
      {"a piece past the keep size starts anew", {4000, 200}, false, 2},
      {"a big text is a piece of its own", {10, 5000, 10}, false, 3},
      {"empty texts add nothing", {0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    PiecePool pool;
    SendQueue queue(pool);
    std::string expected;
    for (std::size_t i = 0; i < c.pushes.size(); ++i) {
      // Each push has a letter of its own, so a wrong order shows in the comparison and not only a
      // wrong length.
      const std::string text(c.pushes[i], static_cast<char>('a' + i));
      queue.PushText(text);
      expected += text;
      // Set after the first push, so that the next one meets a tail that is being written.
      // Appending to a string can move its bytes, which a write under way may still be reading.
      if (i == 0) queue.SetWriting(c.writingAfterFirst);
    }
    std::size_t pieces = 0;
    EXPECT_EQ(Gathered(queue, &pieces), expected) << c.name;
    EXPECT_EQ(pieces, c.pieces) << c.name;
    EXPECT_EQ(queue.Unsent(), expected.size()) << c.name;
  }
}

TEST(SendQueue, ConsumingAcrossPiecesLeavesTheRestInOrderAndRecyclesSpentPieces) {
  // Declared before the queue and so destroyed after it: the queue hands its spent pieces back to
  // this pool.
  PiecePool pool;
  SendQueue queue(pool);
  queue.SetWriting(true);  // so every push is a piece of its own
  for (char c : {'a', 'b', 'c'}) queue.PushText(std::string(10, c));
  struct Step {
    std::size_t consume;
    std::string left;
    std::size_t kept;  // pieces in the pool
  };
  // A piece returns to the pool only with its last byte. Taking 4 of the first 10 recycles nothing
  // and the next 6 finish that piece; 15 then finish the second and half of the third.
  const Step steps[] = {
      {4, std::string(6, 'a') + std::string(10, 'b') + std::string(10, 'c'), 0},
      {6, std::string(10, 'b') + std::string(10, 'c'), 1},
      {15, std::string(5, 'c'), 2},
      {5, "", 3},
  };
  for (const Step& step : steps) {
    queue.Consume(step.consume);
    EXPECT_EQ(Gathered(queue), step.left) << "after " << step.consume;
    EXPECT_EQ(queue.Unsent(), step.left.size());
    EXPECT_EQ(pool.Kept(), step.kept);
  }
  // The count adds up over all four steps, 4 + 6 + 15 + 5, until EndCycle sets it back to zero.
  EXPECT_EQ(queue.SentThisCycle(), 30u);
  queue.EndCycle();
  EXPECT_EQ(queue.SentThisCycle(), 0u);
}

TEST(SendQueue, FileRangesThatContinueEachOtherLeaveAsOneRunAfterTheTextBeforeThem) {
  PiecePool pool;
  SendQueue queue(pool);
  // Neither file is opened: the queue is asked only about identity, offsets and lengths, and
  // nothing is read.
  auto file = std::make_shared<ReadOnlyFile>();
  auto other = std::make_shared<ReadOnlyFile>();
  queue.PushText("head");
  queue.PushFile(file, 0, 100);
  queue.PushFile(file, 100, 50);
  queue.PushFile(file, 300, 10);  // a gap: a run of its own
  // The offset follows on from 300 + 10, but in another file, so it must not join that run.
  queue.PushFile(other, 310, 10);
  queue.PushFile(file, 0, 0);  // nothing
  EXPECT_EQ(queue.Unsent(), 4u + 100 + 50 + 10 + 10);

  std::size_t pieces = 0;
  EXPECT_EQ(Gathered(queue, &pieces), "head");
  EXPECT_EQ(pieces, 1u);  // the text stops at the first range
  EXPECT_FALSE(queue.HeadIsFile());
  queue.Consume(4);
  ASSERT_TRUE(queue.HeadIsFile());
  FileRun run = queue.HeadFileRun();
  EXPECT_EQ(run.file, file.get());
  EXPECT_EQ(run.offset, 0);
  EXPECT_EQ(run.length, 150u);
  // This passes the border between the two joined ranges: all 100 bytes of the first and 20 of the
  // second leave, and 30 remain from offset 120.
  queue.Consume(120);  // part of the run: it goes on where the bytes stopped
  run = queue.HeadFileRun();
  EXPECT_EQ(run.offset, 120);
  EXPECT_EQ(run.length, 30u);
  queue.Consume(30);
  run = queue.HeadFileRun();
  EXPECT_EQ(run.offset, 300);
  EXPECT_EQ(run.length, 10u);
  queue.Consume(10);
  EXPECT_EQ(queue.HeadFileRun().file, other.get());
  queue.Clear();
  EXPECT_EQ(queue.Unsent(), 0u);
  // Only the local pointer is left, so neither spent ranges nor pieces kept in the pool hold on to
  // the file.
  EXPECT_EQ(file.use_count(), 1) << "a cleared queue holds no file";
}

TEST(SendQueue, ReadBytesJoinTheTailAndAFailedReadLeavesTheQueueAsItWas) {
  PiecePool pool;
  SendQueue queue(pool);
  queue.PushText("head:");
  EXPECT_TRUE(queue.PushRead(3, [](char* into) {
    into[0] = 'x', into[1] = 'y', into[2] = 'z';
    return true;
  }));
  // The callback writes a byte before it fails; that byte must not show up in the text or the
  // count.
  EXPECT_FALSE(queue.PushRead(4, [](char* into) {
    into[0] = '!';
    return false;
  }));
  queue.SetWriting(true);
  // With a write under way the read cannot join the tail. Its failure must not leave an empty
  // piece behind, so the count below stays at one.
  EXPECT_FALSE(queue.PushRead(2, [](char*) { return false; }));  // as a piece of its own
  std::size_t pieces = 0;
  EXPECT_EQ(Gathered(queue, &pieces), "head:xyz");
  EXPECT_EQ(pieces, 1u);
  EXPECT_EQ(queue.Unsent(), 8u);
}

TEST(SendQueue, HoldCoalescingAndTheBoundFollowTheUnsentBytes) {
  struct Case {
    std::size_t unsent;
    bool producerAtWork;
    bool holds, waits;
  };
  // The cases sit on both sides of each limit. Waiting ends at exactly kCoalesceMax, while holding
  // the producer starts only one byte above kHold.
  const Case cases[] = {
      {0, true, false, false},  // nothing to gather: a completion is due
      {1, true, false, true},
      {SendQueue::kCoalesceMax - 1, true, false, true},
      {SendQueue::kCoalesceMax, true, false, false},
      {100, false, false, false},  // the producer is done: write now
      {SendQueue::kHold, true, false, false},
      {SendQueue::kHold + 1, true, true, false},
  };
  for (const Case& c : cases) {
    PiecePool pool;
    SendQueue queue(pool);
    queue.PushText(std::string(c.unsent, 'q'));
    EXPECT_EQ(queue.HoldsProducer(), c.holds) << c.unsent;
    EXPECT_EQ(queue.WaitsForMore(c.producerAtWork), c.waits) << c.unsent;
  }
  PiecePool pool;
  SendQueue queue(pool);
  EXPECT_FALSE(queue.WouldPass(SendQueue::kUnsentMax));
  queue.PushText(std::string(1000, 'q'));
  // Reaching the bound exactly is allowed: 1000 queued bytes and kUnsentMax - 1000 more fit, and
  // one further byte passes it.
  EXPECT_FALSE(queue.WouldPass(SendQueue::kUnsentMax - 1000));
  EXPECT_TRUE(queue.WouldPass(SendQueue::kUnsentMax - 999));
}

TEST(PiecePool, KeepsOnlySmallPiecesAndAtMostItsCount) {
  PiecePool pool;
  auto big = pool.Take();
  big->text.assign(PiecePool::kPieceKeepMax * 2, 'b');
  pool.Give(std::move(big));
  EXPECT_EQ(pool.Kept(), 0u);
  // Five more than the pool keeps are offered; the surplus must not raise the count.
  for (std::size_t i = 0; i < PiecePool::kKeepMax + 5; ++i) pool.Give(std::make_unique<SendPiece>());
  EXPECT_EQ(pool.Kept(), PiecePool::kKeepMax);
  // A piece from the pool must come without text or file, since a push would otherwise add to old
  // content.
  auto reused = pool.Take();
  EXPECT_TRUE(reused->text.empty());
  EXPECT_FALSE(reused->file);
}

}  // namespace
}  // namespace tallowmere
