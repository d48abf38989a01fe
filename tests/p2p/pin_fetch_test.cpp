// The fetch stream between two real hosts on loopback: what the requester makes of each kind of
// answer, and the bounds on time and size on both sides.
#include <gtest/gtest.h>

#include "p2p/pin_fetch.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

// Every field is set, so the round-trip equality below covers each one; ContentLength matches the
// two-byte body.
pin::PinInscription Record(const std::string& id) {
  pin::PinInscription p;
  p.Id = id;
  p.Path = "/protocols/simplebuzz";
  p.Address = "bc1qowner";
  p.ChainName = "btc";
  p.GenesisHeight = 812;
  p.ContentBody = Bytes{'h', 'i'};
  p.ContentLength = 2;
  p.SeenTime = 1700000000;
  return p;
}

// A handler that reads the request and answers with `text` as it stands.
Host::StreamHandler Answer(std::string text) {
  // The request is read once, up to 1024 bytes, and its content ignored. The reply is written byte
  // for byte with no newline added, so each case carries its own framing.
  return [text](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    Bytes buf(1024);
    Result<size_t> n = co_await s->ReadSome(buf);
    (void)n;
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Status w = co_await s->WriteAll(bytes);
    if (w.ok()) w = co_await s->CloseWrite();
  };
}

class PinFetchTest : public testing::SwarmFixture {
 protected:
  // Runs one fetch of `id` from a server whose pin-sync handler is `handler`.
  Result<PinResponse> FetchWith(Host::StreamHandler handler, const std::string& id,
                                FetchLimits limits = {}) {
    // The optional is filled only when FetchPin returns inside Run; the dereference below relies
    // on Run having finished the coroutine.
    std::optional<Result<PinResponse>> out;
    std::chrono::steady_clock::time_point start;
    Run([&]() -> Awaitable<void> {
      // Each call makes two new swarms, so no connection or stream state carries over between
      // cases.
      auto client = NewSwarm(), server = NewSwarm();
      server->SetStreamHandler(kPinSyncProtocol, handler);
      Status c = co_await client->Connect(InfoOf(*server));
      EXPECT_TRUE(c.ok()) << c.message();
      // Timing starts after Connect, so fetch_time measures only the fetch.
      start = std::chrono::steady_clock::now();
      out.emplace(co_await FetchPin(*client, server->id(), id, limits));
      fetch_time = std::chrono::steady_clock::now() - start;
    });
    return std::move(*out);
  }

  // Written by each FetchWith call and read by the deadline test.
  std::chrono::steady_clock::duration fetch_time{};

  // The lookup answers NotFound for any id except stored.Id, and that reaches the requester as a
  // peer error.
  static Host::StreamHandler Serving(const pin::PinInscription& stored) {
    return PinSyncHandler(
        [stored](const std::string& id) -> Result<PinResponse> {
          if (id != stored.Id) return Status::NotFound("not found");
          return PinResponse{stored, ""};
        },
        {});
  }
};

TEST_F(PinFetchTest, StoredRecordComesBackWhole) {
  const pin::PinInscription stored = Record("aai0");
  Result<PinResponse> got = FetchWith(Serving(stored), "aai0");
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_TRUE(got->Pin.has_value());
  EXPECT_EQ(*got->Pin, stored);
}

TEST_F(PinFetchTest, AnswersThatAreNoRecordFailWithTheirReason) {
  // 2 << 20 is twice the 1 << 20 = 1048576-byte bound set below, so the "error" line overflows the
  // bound before it ends.
  const std::string big(2 << 20, 'x');
  struct Case {
    const char* name;
    Host::StreamHandler handler;
    std::string error;
  } cases[] = {
      {"unknown id", Serving(Record("aai0")), "peer error: not found"},
      {"closed without a word", Answer(""), "peer returned empty pin payload"},
      {"neither field", Answer("{}\n"), "peer returned empty pin payload"},
      {"another record", Answer(EncodeLine(PinResponse{Record("bbi0"), ""})),
       "peer sent pin bbi0 for zzi0"},
      {"over the size bound", Answer("{\"error\":\"" + big + "\"}\n"),
       "message larger than 1048576 bytes"},
  };
  // Every case asks for zzi0: the serving handler holds only aai0 and answers not found, and the
  // "another record" answer carries bbi0 instead.
  for (const Case& c : cases) {
    FetchLimits limits;
    limits.max_response_bytes = 1 << 20;
    Result<PinResponse> got = FetchWith(c.handler, "zzi0", limits);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.status().message(), c.error) << c.name;
  }
}

TEST_F(PinFetchTest, PeerThatNeverAnswersRunsIntoTheDeadline) {
  // The handler holds the stream for 2 s. The 300 ms deadline must end the fetch with kTimeout,
  // and fetch_time under 1500 ms shows the fetch did not wait for the handler. this is captured
  // for the fixture's Sleep.
  Host::StreamHandler silent = [this](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    co_await Sleep(2s);  // holds the stream open without a word
    s->Abort();
  };
  FetchLimits limits;
  limits.deadline = 300ms;
  Result<PinResponse> got = FetchWith(silent, "aai0", limits);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().code(), StatusCode::kTimeout) << got.status().message();
  EXPECT_LT(fetch_time, 1500ms);
}

TEST_F(PinFetchTest, ServerDropsARequestThatDoesNotArriveInTime) {
  Run([&]() -> Awaitable<void> {
    auto client = NewSwarm(), server = NewSwarm();
    bool asked = false;
    ServeLimits limits;
    // With a 200 ms deadline on reading the request, the server gives up on a client that never
    // finishes one.
    limits.request_deadline = 200ms;
    server->SetStreamHandler(kPinSyncProtocol, PinSyncHandler(
                                                   [&](const std::string&) -> Result<PinResponse> {
                                                     // asked stays false only if a request never reaches
                                                     // the lookup.
                                                     asked = true;
                                                     return Status::NotFound("not found");
                                                   },
                                                   [limits] { return limits; }));
    Status c = co_await client->Connect(InfoOf(*server));
    EXPECT_TRUE(c.ok()) << c.message();
    std::vector<std::string> protocols{kPinSyncProtocol};
    auto stream = co_await client->NewStream(server->id(), protocols);
    EXPECT_TRUE(stream.ok());
    if (!stream.ok()) co_return;
    // Two bytes that open a JSON object with no end of line, so the server never gets a complete
    // request.
    Bytes half{'{', '"'};
    Status w = co_await (*stream)->WriteAll(half);  // a request that never ends
    EXPECT_TRUE(w.ok());
    Bytes buf(64);
    // This read returns only when the server gives up at its deadline.
    Result<size_t> n = co_await (*stream)->ReadSome(buf);
    EXPECT_FALSE(n.ok()) << "the server sends nothing and resets the stream";
    EXPECT_FALSE(asked);
  });
}

}  // namespace
}  // namespace kiv::p2p
