// The RPCs one peer sent us, between its reader and their handling. The signatures of their
// new messages are checked on threads of their own while the reader goes on reading, and the
// RPCs are handled on the reader's executor in the order they were read, each once its checks
// are done: a slow check holds up the handling of that peer's later RPCs, not the reading of
// them, so its sender's queue to us drains as fast as the frames come.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/peer_id.h"
#include "p2p/libp2p/wake_signal.h"

namespace kiv::p2p {

// The check of each published message of an RPC, where it was asked for.
using CheckedAuthors = std::vector<std::optional<Result<PeerId>>>;

class GossipInbound : public std::enable_shared_from_this<GossipInbound> {
 public:
  using Handler = std::function<void(GossipRpc rpc, const CheckedAuthors& authors)>;

  // At most `max_rpcs` RPCs and about `max_bytes` of frames wait for their checks at once;
  // a reader finding the queue full waits for room, so the peer's frames stay in its stream's
  // window as when every check was done in place.
  static std::shared_ptr<GossipInbound> Create(boost::asio::any_io_executor ex, Handler handle,
                                               size_t max_rpcs, size_t max_bytes);

  // Queues an RPC read in `frame_bytes`; the published messages with `check[i]` set are
  // checked. One with nothing to check, behind nothing waiting, is handled before this returns.
  void Add(GossipRpc rpc, const std::vector<bool>& check, size_t frame_bytes);
  // Waits until the queue has room; false when the wait was cancelled.
  Awaitable<bool> WaitForRoom();
  // Waits until every RPC queued is handled; false when the wait was cancelled.
  Awaitable<bool> WaitDrained();
  // Handles nothing more and drops what waits; checks still running end unseen.
  void Close();

  GossipInbound(boost::asio::any_io_executor ex, Handler handle, size_t max_rpcs, size_t max_bytes);
  ~GossipInbound();

 private:
  struct Entry;
  struct Return;
  bool Full() const;
  // Handles the RPCs at the front whose checks are done.
  void HandleReady();
  // From a checking thread: the entry's checks are done.
  static void Checked(const std::shared_ptr<Return>& back, std::weak_ptr<GossipInbound> queue,
                      const std::shared_ptr<Entry>& entry);

  boost::asio::any_io_executor ex_;
  Handler handle_;
  const size_t max_rpcs_;
  const size_t max_bytes_;
  std::deque<std::shared_ptr<Entry>> queue_;
  size_t queued_bytes_ = 0;
  bool handling_ = false;  // HandleReady is on the stack
  WakeSignal changed_;     // the queue shortened
  bool closed_ = false;
  // The checking threads' way back. They never own this queue: its last owner, on the
  // executor, destroys it (and its timer), never a checking thread after the executor is gone.
  std::shared_ptr<Return> back_;
};

}  // namespace kiv::p2p
