// libFuzzer target: arbitrary bytes from the peer of a Yamux session that accepts every stream
// and echoes it. Beyond not crashing: the session always ends (the input ends with the
// connection), and nothing is left in its stream table.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "p2p/libp2p/yamux_session.h"

namespace {

namespace asio = boost::asio;
using kiv::Result;
using kiv::Status;
using kiv::p2p::Awaitable;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Hands the input out in pieces of varying size, one per turn of the event loop, then ends.
class ScriptedPeer final : public kiv::p2p::ByteStream {
 public:
  ScriptedPeer(asio::io_context& io, const uint8_t* data, size_t size)
      : io_(io), data_(data), size_(size) {}

  Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) override {
    co_await asio::post(io_.get_executor(), asio::use_awaitable);
    if (aborted_) co_return Status::IOError("aborted");
    if (at_ == size_) co_return Status::NotFound("eof");
    const size_t piece = 1 + (data_[at_] % 97) * 37;
    const size_t n = std::min({buf.size(), size_ - at_, piece});
    std::memcpy(buf.data(), data_ + at_, n);
    at_ += n;
    co_return n;
  }
  Awaitable<Status> WriteAll(std::span<const uint8_t>) override {
    co_await asio::post(io_.get_executor(), asio::use_awaitable);
    co_return aborted_ ? Status::IOError("aborted") : Status::OK();
  }
  Awaitable<Status> CloseWrite() override { co_return Status::OK(); }
  void Abort() override { aborted_ = true; }
  asio::any_io_executor executor() override { return io_.get_executor(); }

 private:
  asio::io_context& io_;
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool aborted_ = false;
};

Awaitable<void> Echo(std::unique_ptr<kiv::p2p::YamuxStream> s) {
  uint8_t buf[4096];
  for (;;) {
    auto n = co_await s->ReadSome(buf);
    if (!n.ok()) break;
    if (!(co_await s->WriteAll(std::span(buf, *n))).ok()) break;
  }
  (void)co_await s->CloseWrite();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asio::io_context io;
  kiv::p2p::YamuxOptions opts;
  opts.max_streams = 8;
  opts.accept_backlog = 4;
  auto session = std::make_unique<kiv::p2p::YamuxSession>(
      std::make_unique<ScriptedPeer>(io, data, size), kiv::p2p::YamuxRole::kServer, opts);
  session->Start();
  asio::co_spawn(
      io,
      [&]() -> Awaitable<void> {
        for (;;) {
          auto s = co_await session->AcceptStream();
          if (!s.ok()) break;
          asio::co_spawn(io, Echo(std::move(s).value()), asio::detached);
        }
      },
      asio::detached);
  io.run();
  Check(session->closed());
  Check(session->num_streams() == 0);
  return 0;
}
