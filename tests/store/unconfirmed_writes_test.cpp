// The rule of unconfirmed writes: a confirmed record is never replaced by an unconfirmed one.
#include <future>
#include <mutex>
#include <thread>

#include "store/keys.h"
#include "store/write_gate.h"
#include "store_fixture.h"

namespace kiv::store::testing {
namespace {

using namespace std::chrono_literals;

// Changes only GenesisHeight on a copy, so the shared PIN stays untouched; these tests use -1 for
// an unconfirmed write.
PinPtr AtHeight(const PinPtr& p, int64_t height) {
  auto copy = std::make_shared<pin::PinInscription>(*p);
  copy->GenesisHeight = height;
  return copy;
}

class UnconfirmedWritesTest : public StoreTest {
 protected:
  int64_t StoredHeight(const std::string& id) {
    pin::PinInscription p;
    // A failed read is flagged here and then yields the height of an empty PinInscription.
    EXPECT_TRUE(db().GetPinInscriptionByKey(id, p).ok());
    return p.GenesisHeight;
  }
};

TEST_F(UnconfirmedWritesTest, AnUnconfirmedCopyIsWrittenUnlessTheRecordIsConfirmed) {
  const PinPtr p = MakePin("aai0", "/info/name", "z1");
  struct Case {
    int64_t stored;  // 0: nothing stored
    bool written;
  };
  // Nothing stored or an unconfirmed copy at -1 lets the callback run and leaves height -1; a
  // confirmed record at 7 skips the callback and keeps 7.
  for (const Case c : {Case{0, true}, Case{-1, true}, Case{7, false}}) {
    // SetUp is called again so each case starts from empty stores.
    SetUp();
    if (c.stored != 0) ASSERT_TRUE(db().SetAllPins(c.stored, {AtHeight(p, c.stored)}, 10).ok());
    bool ran = false;
    auto w = db().WriteUnlessConfirmed(p->Id, [&] {
      ran = true;
      return db().SetAllPins(-1, {AtHeight(p, -1)}, 10);
    });
    ASSERT_TRUE(w.ok()) << c.stored;
    EXPECT_EQ(*w, c.written) << c.stored;
    EXPECT_EQ(ran, c.written) << c.stored;
    EXPECT_EQ(StoredHeight(p->Id), c.written ? -1 : c.stored) << c.stored;
  }
}

TEST_F(UnconfirmedWritesTest, AConfirmedWriteWaitsUntilTheUnconfirmedCopyIsDone) {
  const PinPtr p = MakePin("bbi0", "/info/name", "z1");
  std::future<Status> confirmed;
  auto w = db().WriteUnlessConfirmed(p->Id, [&] {
    // The block write starts between the check and the unconfirmed write...
    confirmed =
        std::async(std::launch::async, [&] { return db().SetAllPins(9, {AtHeight(p, 9)}, 10); });
    // Still pending after 200 ms shows the confirmed block write is held back while the
    // unconfirmed callback runs.
    EXPECT_EQ(confirmed.wait_for(200ms), std::future_status::timeout);
    return db().SetAllPins(-1, {AtHeight(p, -1)}, 10);
  });
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(confirmed.get().ok());
  // ...and lands after it, so the confirmed record is what stays.
  EXPECT_EQ(StoredHeight(p->Id), 9);
}

TEST(WriteGateTest, AWaitingConfirmedWriterGoesBeforeLaterUnconfirmedOnes) {
  WriteGate gate;
  std::vector<std::string> order;
  std::mutex order_mu;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> l(order_mu);
    order.push_back(what);
  };
  // A shared hold stands in for an unconfirmed write, so the exclusive lock below must wait.
  gate.lock_shared();  // an unconfirmed write in progress
  auto confirmed = std::async(std::launch::async, [&] {
    gate.lock();
    note("confirmed");
    gate.unlock();
  });
  std::this_thread::sleep_for(100ms);  // the confirmed writer is waiting now
  auto later = std::async(std::launch::async, [&] {
    gate.lock_shared();
    note("unconfirmed");
    gate.unlock_shared();
  });
  // Although only shared holders are active, the new shared locker must not pass the waiting
  // exclusive one.
  EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
  gate.unlock_shared();
  confirmed.get();
  later.get();
  // The confirmed writer entered first, proving a waiting exclusive lock blocks later shared ones.
  EXPECT_EQ(order, (std::vector<std::string>{"confirmed", "unconfirmed"}));
}

}  // namespace
}  // namespace kiv::store::testing
