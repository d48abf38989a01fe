// The teleport transaction's lock, retry and history rules on a clock the test moves.
#include <gtest/gtest.h>

#include "vyn20/teleport_intake.h"
#include "vyn20/teleport_records.h"

namespace kiv::vyn20 {
namespace {

// Every method takes this fixed time explicitly, so results never depend on the real clock.
constexpr int64_t kNow = 1800000000;

TEST(TeleportLockTest, ALockIsHeldUntilItLapsesEvenAgainstItsOwnHolder) {
  TeleportTransaction tx;
  EXPECT_FALSE(tx.IsLocked(kNow));
  // The expiry is acquisition time plus the duration: kNow + 300.
  ASSERT_TRUE(tx.AcquireLock("a", 300, kNow));
  EXPECT_EQ(tx.LockExpiresAt, kNow + 300);
  // Even the holder cannot re-acquire before the lapse.
  EXPECT_FALSE(tx.AcquireLock("a", 300, kNow + 10));
  // At exactly kNow + 300 the lock still holds; one second later another name can take it.
  EXPECT_FALSE(tx.AcquireLock("b", 300, kNow + 300));  // lapses only after its second
  EXPECT_TRUE(tx.AcquireLock("b", 300, kNow + 301));
  tx.ReleaseLock("a");  // not the holder: nothing changes
  EXPECT_EQ(tx.LockedBy, "b");
  tx.ReleaseLock("b");
  EXPECT_TRUE(tx.LockedBy.empty());
  EXPECT_EQ(tx.LockExpiresAt, 0);
  // A lock stored without an expiry never lapses.
  tx.LockedBy = "c";
  EXPECT_TRUE(tx.IsLocked(kNow + 1000000));
}

// The wait is 60 seconds doubled per retry: 60·2³ = 480 after 3 retries, and 60·2⁹ = 30720 after
// 9. At 10 retries there is never another, and states 6, -1 and -2 never retry.
TEST(TeleportRetryTest, BackOffDoublesFromAMinuteAndStopsAtTenRetries) {
  struct Case {
    int state, retries;
    int64_t since_last;  // seconds since the last retry; -1 for none yet
    bool retry;
  } cases[] = {
      {0, 0, -1, true},  {0, 0, 59, false},  {0, 0, 60, true},  {3, 3, 400, false},
      {3, 3, 480, true}, {2, 9, 30720, true}, {1, 10, -1, false}, {6, 0, -1, false},
      {-1, 0, -1, false}, {-2, 0, -1, false},
  };
  for (const Case& c : cases) {
    TeleportTransaction tx;
    tx.State = c.state;
    tx.RetryCount = c.retries;
    // LastRetryAt 0 stands for no retry yet, and then states 0 and 2 retry at once.
    tx.LastRetryAt = c.since_last < 0 ? 0 : kNow - c.since_last;
    EXPECT_EQ(tx.ShouldRetry(kNow), c.retry)
        << "state " << c.state << " retries " << c.retries << " since " << c.since_last;
  }
}

TEST(TeleportHistoryTest, AFailureKeepsTheStateAndASuccessMovesItAndEndsTerminalOnes) {
  TeleportTransaction tx;
  tx.SourceBlockHeight = 7;
  // A failed change is recorded in the history and the failure reason, but State stays at created.
  tx.AddStateChange(kTeleportFailed, false, "arrival not pending", "block", kNow);
  EXPECT_EQ(tx.State, kTeleportCreated);
  EXPECT_EQ(tx.FailureReason, "arrival not pending");
  EXPECT_TRUE(tx.LastAttemptFailed());
  tx.AddStateChange(kTeleportSourceLocked, true, "", "lock", kNow + 5);
  EXPECT_EQ(tx.State, kTeleportSourceLocked);
  EXPECT_EQ(tx.UpdatedAt, kNow + 5);
  EXPECT_EQ(tx.CompletedAt, 0);
  EXPECT_FALSE(tx.LastAttemptFailed());
  // A successful move into the rolled-back state also stamps CompletedAt. The earlier move to
  // source-locked left it at 0.
  tx.AddStateChange(kTeleportRolledBack, true, "target mismatch", "rollback", kNow + 9);
  EXPECT_EQ(tx.CompletedAt, kNow + 9);
  ASSERT_EQ(tx.StateHistory.size(), 3u);
  // The field order is from-state, to-state, time, height (taken from SourceBlockHeight 7),
  // success flag, reason and step name.
  const TeleportStateChange want{kTeleportCreated, kTeleportFailed, kNow, 7, false,
                                 "arrival not pending", "block"};
  EXPECT_EQ(tx.StateHistory[0], want);
  EXPECT_EQ(tx.StateHistory[1].FromState, kTeleportCreated);
  EXPECT_EQ(tx.StateHistory[2].FromState, kTeleportSourceLocked);
}

TEST(TeleportIdTest, TheIdIsTheHexSha256OfCoordAndTxid) {
  // printf 'ci0|ab' | sha256sum
  EXPECT_EQ(GenerateTeleportID("ci0", "ab"),
            "0d5356b07cdf5b6a7828b35a9116c070c9e13bd306d9736f443e4c43b7a8b392");
}

// A teleport item is recognised alone, as the only array element, or after a plain transfer item.
// Key names match regardless of case, but the "teleport" value must match exactly. A wrongly typed
// member makes the content yield no item at all.
TEST(TeleportIntakeTest, ATeleportItemIsRecognisedAloneOrInAListAndItsTypeExactly) {
  const std::string item = R"({"type":"teleport","id":"t","amount":"1","coord":"c","chain":"doge"})";
  struct Case {
    std::string content;
    bool teleport;
  } cases[] = {
      {item, true},
      {"[" + item + "]", true},
      {R"([{"id":"t","amount":"1","vout":1},)" + item + "]", true},
      {R"({"TYPE":"teleport","id":"t"})", true},  // payload keys match whatever their case
      {R"({"type":"Teleport","id":"t"})", false},
      {R"([{"id":"t","amount":"1","vout":1}])", false},
      {R"({"type":"teleport","vout":"1"})", false},  // a wrongly typed member: no item at all
      {"not json", false},
  };
  for (const Case& c : cases) {
    pin::PinInscription p;
    // Only the content body is filled in; nothing else of the PIN is set.
    p.ContentBody = Bytes(c.content.begin(), c.content.end());
    EXPECT_EQ(isTeleportTransfer(p), c.teleport) << c.content;
  }
}

}  // namespace
}  // namespace kiv::vyn20
