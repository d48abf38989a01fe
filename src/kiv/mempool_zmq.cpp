/*
 * Wraps one libzmq SUB socket with its own context, subscribed to the "rawtx" topic. Connect
 * creates both handles and hands them to the object at once, sets linger, subscribes and connects.
 * Next polls for up to the given wait and reads one whole multipart message. It returns the second
 * frame when the first frame is the topic.
 */
#include "kiv/mempool_zmq.h"

#include <zmq.h>

#include <cerrno>
#include <string_view>

namespace kiv::indexer {
namespace {

constexpr std::string_view kRawTxTopic = "rawtx";

Status ZmqError(const std::string& what) {
  return Status::IOError(what + ": " + zmq_strerror(zmq_errno()));
}

}  // namespace

std::string ZmqEndpoint(const std::string& host) {
  if (host.find("://") != std::string::npos) return host;
  return "tcp://" + host;
}

Result<std::unique_ptr<RawTxSubscriber>> RawTxSubscriber::Connect(const std::string& endpoint) {
  void* context = zmq_ctx_new();
  if (context == nullptr) return ZmqError("zmq context");
  void* socket = zmq_socket(context, ZMQ_SUB);
  if (socket == nullptr) {
    Status s = ZmqError("zmq socket");
    zmq_ctx_term(context);
    return s;
  }
  // Owned from here on: each error return below destroys the object, which closes the socket and
  // terminates the context.
  auto sub = std::unique_ptr<RawTxSubscriber>(new RawTxSubscriber(context, socket));
  const int no_linger = 0;
  // A linger of 0 keeps zmq_ctx_term in the destructor from blocking on undelivered messages.
  zmq_setsockopt(socket, ZMQ_LINGER, &no_linger, sizeof no_linger);
  if (zmq_setsockopt(socket, ZMQ_SUBSCRIBE, kRawTxTopic.data(), kRawTxTopic.size()) != 0)
    return ZmqError("zmq subscribe");
  const std::string target = ZmqEndpoint(endpoint);
  if (zmq_connect(socket, target.c_str()) != 0) return ZmqError("zmq connect " + target);
  return sub;
}

RawTxSubscriber::~RawTxSubscriber() {
  zmq_close(socket_);
  zmq_ctx_term(context_);
}

Result<std::optional<Bytes>> RawTxSubscriber::Next(std::chrono::milliseconds wait) {
  zmq_pollitem_t item{socket_, 0, ZMQ_POLLIN, 0};
  const int ready = zmq_poll(&item, 1, static_cast<long>(wait.count()));
  if (ready < 0) {
    // An interrupted poll counts as no message, so the caller waits again instead of reconnecting.
    if (zmq_errno() == EINTR) return std::optional<Bytes>{};
    return ZmqError("zmq poll");
  }
  if (ready == 0) return std::optional<Bytes>{};
  // A message is [topic, body, sequence]; every frame of it is read so the next starts clean.
  std::vector<Bytes> frames;
  int more = 1;
  while (more != 0) {
    zmq_msg_t msg;
    zmq_msg_init(&msg);
    if (zmq_msg_recv(&msg, socket_, 0) < 0) {
      zmq_msg_close(&msg);
      return ZmqError("zmq receive");
    }
    const auto* data = static_cast<const uint8_t*>(zmq_msg_data(&msg));
    frames.emplace_back(data, data + zmq_msg_size(&msg));
    more = zmq_msg_more(&msg);
    zmq_msg_close(&msg);
  }
  // A message that is too short or of another topic has been consumed but yields nothing.
  if (frames.size() < 2) return std::optional<Bytes>{};
  const Bytes& topic = frames[0];
  if (std::string_view(reinterpret_cast<const char*>(topic.data()), topic.size()) != kRawTxTopic)
    return std::optional<Bytes>{};
  return std::optional<Bytes>(std::move(frames[1]));
}

}  // namespace kiv::indexer
