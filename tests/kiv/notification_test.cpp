// Notifications over real stores: which PINs notify whom, the module and host gates, the
// order of the list, the bound of 300 sources and the coalesced clean-up.
#include <gtest/gtest.h>

#include <thread>

#include "common/config.h"
#include "common/zorbit_hash.h"
#include "kiv/notification.h"
#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

using namespace std::chrono_literals;

// A source PIN on chain "btc" and host "host.a", paid to "source-addr" unless another address is
// given.
pin::PinInscription Pin(const std::string& id, const std::string& path, const std::string& body,
                        const std::string& address = "source-addr") {
  pin::PinInscription p;
  p.Id = id;
  p.Path = path;
  p.Address = address;
  p.ChainName = "btc";
  p.Host = "host.a";
  p.ContentBody = Bytes(body.begin(), body.end());
  return p;
}

class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Notifications are written only with this module on; the stored target is owned by
    // "owner-addr" on "host.t", and the profile lets a follow of friend-addr's zorbit find that
    // address.
    Configure({"quenda_notifcation"});
    auto opened = store::Database::Open(dir_.str(), 2);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    db_ = std::move(opened).value();
    notifier_ = std::make_unique<Notifier>(*db_);
    // A liked PIN of "owner-addr" on host "host.t", and a profile of "friend-addr".
    pin::PinInscription target = Pin("targeti0", "/protocols/simplebuzz", "hi", "owner-addr");
    target.Host = "host.t";
    ASSERT_TRUE(db_->BatchInsertPins(std::vector<pin::PinInscription>{target}).ok());
    pin::ZorbitInfo profile;
    profile.Zorbit = GetZorbitByAddress("friend-addr");
    profile.Address = "friend-addr";
    ASSERT_TRUE(db_->BatchSetZorbitInfo({{profile.Zorbit, profile}}).ok());
  }
  void TearDown() override {
    notifier_.reset();
    SetConfigForTesting(LoadedConfig{});
  }

  void Configure(std::vector<std::string> modules) {
    LoadedConfig loaded;
    loaded.Config.Module = std::move(modules);
    // "host.blocked" stays blacklisted in every configuration, whichever modules are set.
    loaded.BlacklistedNotificationHosts = {"host.blocked"};
    SetConfigForTesting(loaded);
  }

  std::vector<pin::NotifcationData> List(const std::string& address) {
    // Up to 1000 entries from offset 0 cover every list here; a failed read gives an empty list.
    auto got = db_->GetNotifcationListV2(address, 0, 1000);
    EXPECT_TRUE(got.ok());
    return got.ok() ? got->list : std::vector<pin::NotifcationData>{};
  }

  kiv::testing::TempDir dir_;
  std::unique_ptr<store::Database> db_;
  std::unique_ptr<Notifier> notifier_;
};

TEST_F(NotificationTest, EachSocialPathNotifiesTheOwnerOfWhatItNames) {
  struct Case {
    std::string path, body;
    std::string recipient;  // "-": no notification
    std::string target;     // NotifcationPin
  };
  const std::string friend_zorbit = GetZorbitByAddress("friend-addr");
  // isLike notifies as "1" or 1 but not as false or when missing; an empty likeTo, unknown
  // commentTo, body that is not JSON, unknown zorbit or the plain buzz path give no target.
  const std::vector<Case> cases = {
      {"/protocols/paylike", R"({"likeTo":"targeti0","isLike":"1"})", "owner-addr", "targeti0"},
      {"/protocols/paylike", R"({"likeTo":"targeti0","isLike":1})", "owner-addr", "targeti0"},
      {"/protocols/paylike", R"({"likeTo":"targeti0","isLike":false})", "-", ""},
      {"/protocols/paylike", R"({"likeTo":"targeti0"})", "-", ""},
      {"/protocols/paylike", R"({"likeTo":"","isLike":"1"})", "-", ""},
      {"/protocols/paycomment", R"({"commentTo":"targeti0"})", "owner-addr", "targeti0"},
      {"/protocols/paycomment", R"({"commentTo":"unknowni0"})", "-", ""},
      {"/protocols/simplebuzz", R"({"quotePin":"targeti0"})", "owner-addr", "targeti0"},
      {"/protocols/simpledonate", R"({"toPin":"targeti0"})", "owner-addr", "targeti0"},
      {"/protocols/simpledonate", R"({"toPin":"unknowni0"})", "", ""},
      {"/follow", friend_zorbit, "friend-addr", "@self"},
      {"/follow", GetZorbitByAddress("nobody"), "-", ""},
      {"/protocols/paycomment", "not json", "-", ""},
      {"/protocols/buzz", R"({"quotePin":"targeti0"})", "-", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    // Each case gets its own source id, so the "@self" check can compare against it.
    const std::string id = "src" + std::to_string(n++) + "i0";
    const std::vector<NotifcationTarget> targets =
        notifier_->getNotifcationToAddress(Pin(id, c.path, c.body));
    if (c.recipient == "-") {
      EXPECT_TRUE(targets.empty());
      continue;
    }
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].Address, c.recipient);
    EXPECT_EQ(targets[0].Id, c.target == "@self" ? id : c.target);
  }
}

TEST_F(NotificationTest, ANotificationCarriesItsSourceAndTarget) {
  notifier_->handNotifcation(
      Pin("likei0", "/protocols/paylike", R"({"likeTo":"targeti0","isLike":"1"})"));
  const auto list = List("owner-addr");
  ASSERT_EQ(list.size(), 1u);
  const pin::NotifcationData& n = list[0];
  EXPECT_EQ(n.NotifcationType, "/protocols/paylike");
  EXPECT_EQ(n.FromPinId, "likei0");
  EXPECT_EQ(n.FromAddress, "source-addr");
  EXPECT_EQ(n.FromPinHost, "host.a");
  EXPECT_EQ(n.FromPinChain, "btc");
  EXPECT_EQ(n.NotifcationPin, "targeti0");
  EXPECT_EQ(n.NotifcationHost, "host.t");
  // The time is the id divided by 1000, and it lies within 5 seconds of the clock.
  EXPECT_EQ(n.NotifcationTime, n.NotifcationId / 1000);
  EXPECT_NEAR(static_cast<double>(n.NotifcationTime), static_cast<double>(std::time(nullptr)), 5);
}

TEST_F(NotificationTest, NothingIsWrittenWithoutTheModuleOrFromABlacklistedHost) {
  const std::string like = R"({"likeTo":"targeti0","isLike":"1"})";
  pin::PinInscription blocked = Pin("blockedi0", "/protocols/paylike", like);
  blocked.Host = "host.blocked";
  // Blocked by host while the module is on; the next PIN is blocked because the module list no
  // longer holds the notification module.
  notifier_->handNotifcation(blocked);
  Configure({"vyn20"});
  notifier_->handNotifcation(Pin("offi0", "/protocols/paylike", like));
  EXPECT_TRUE(List("owner-addr").empty());
}

TEST_F(NotificationTest, TheListIsNewestFirstAndThe301stSourceEvictsTheOldest) {
  const std::string like = R"({"likeTo":"targeti0","isLike":"1"})";
  for (int i = 0; i < 301; ++i) {
    notifier_->handNotifcation(Pin("like" + std::to_string(i) + "i0", "/protocols/paylike", like));
    // Only the first three need distinct times: like0 must be the oldest, so that it is the one
    // evicted.
    if (i < 3) std::this_thread::sleep_for(2ms);  // distinct times for the order check
  }
  // Clean-ups run apart from handNotifcation, so the count is read only after the cleaner is idle.
  notifier_->cleaner().WaitIdle();
  const auto list = List("owner-addr");
  ASSERT_EQ(list.size(), 300u);
  for (const auto& n : list) EXPECT_NE(n.FromPinId, "like0i0");
  // The list is newest first, so after like0i0 is evicted the oldest left, like1i0, is last.
  EXPECT_EQ(list.back().FromPinId, "like1i0");
  for (size_t i = 1; i < list.size(); ++i)
    EXPECT_GE(list[i - 1].NotifcationId, list[i].NotifcationId) << i;
}

TEST_F(NotificationTest, ManyNotificationsOfOneRecipientShareTheirCleanUps) {
  const std::string like = R"({"likeTo":"targeti0","isLike":"1"})";
  const int likes = 1000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < likes; ++i)
    notifier_->handNotifcation(Pin("many" + std::to_string(i) + "i0", "/protocols/paylike", like));
  notifier_->cleaner().WaitIdle();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(List("owner-addr").size(), 300u);
  // At most one clean-up per gathering window, however slow the writes were (a fixed share
  // of the likes failed where each write took longer than a tenth of the window), and fewer
  // than one per like.
  const int64_t scans = notifier_->cleaner().scans();
  // One scan per kNotifcationCleanupDelay of elapsed time, plus one for a partial window: e.g. 2.5
  // windows allow at most 3 scans.
  EXPECT_LE(scans, took / indexer::kNotifcationCleanupDelay + 1);
  EXPECT_LT(scans, likes);
}

}  // namespace
}  // namespace kiv::indexer
