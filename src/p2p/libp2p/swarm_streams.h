// The two stream wrappers the swarm hands around: a peer stream (a Yamux stream with the peer
// and protocol it belongs to) and a raw connection that stays listed while it lives, so the
// swarm can abort it from Close.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "p2p/libp2p/host.h"
#include "p2p/libp2p/yamux_session.h"

namespace kiv::p2p {

class ListedStream final : public ByteStream {
 public:
  using List = std::set<ByteStream*>;

  ListedStream(std::unique_ptr<ByteStream> inner, std::shared_ptr<List> list)
      : inner_(std::move(inner)), list_(std::move(list)) {
    list_->insert(this);
  }
  ~ListedStream() override { list_->erase(this); }
  ListedStream(const ListedStream&) = delete;
  ListedStream& operator=(const ListedStream&) = delete;

  Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) override {
    return inner_->ReadSome(buf);
  }
  Awaitable<Status> WriteAll(std::span<const uint8_t> data) override {
    return inner_->WriteAll(data);
  }
  Awaitable<Status> CloseWrite() override { return inner_->CloseWrite(); }
  void Abort() override { inner_->Abort(); }
  boost::asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  std::unique_ptr<ByteStream> inner_;
  std::shared_ptr<List> list_;
};

}  // namespace kiv::p2p
