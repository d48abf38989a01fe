/*
 * Runs both sides of multistream-select over a ByteStream. Each message is a line of text ending
 * in a newline, carried as one length-prefixed message capped at kMaxMultistreamMessage bytes, and
 * ReadMessage strips the newline. SelectProtocol proposes protocols in turn and reads the
 * listener's header once, before the first answer, while AnswerProtocol writes its header first
 * and then answers proposals until one matches.
 */
#include "p2p/libp2p/multistream.h"

#include <algorithm>

#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {
namespace {

constexpr std::string_view kNotAvailable = "na";
constexpr std::string_view kList = "ls";

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void AppendMessage(Bytes& out, std::string_view text) {
  std::string line(text);
  line += '\n';
  AppendLengthPrefixed(out, AsBytes(line));
}

Awaitable<Result<std::string>> ReadMessage(ByteStream& stream) {
  auto body = co_await ReadLengthPrefixed(stream, kMaxMultistreamMessage);
  if (!body.ok()) co_return body.status().Wrap("multistream");
  // An empty body or one without the final newline is not a valid message.
  if (body->empty() || body->back() != '\n') {
    co_return Status::Corruption("multistream: message does not end with a newline");
  }
  co_return std::string(body->begin(), body->end() - 1);
}

Awaitable<Status> ExpectHeader(ByteStream& stream) {
  auto header = co_await ReadMessage(stream);
  if (!header.ok()) co_return header.status();
  if (*header != kMultistreamProtocol) {
    co_return Status::Corruption("multistream: unexpected header \"" + *header + "\"");
  }
  co_return Status::OK();
}

}  // namespace

Awaitable<Result<std::string>> SelectProtocol(ByteStream& stream,
                                              std::span<const std::string> protocols) {
  if (protocols.empty()) co_return Status::InvalidArgument("multistream: no protocol to propose");
  Bytes out;
  // The header stays in out with the first proposal so both go out in one write; out is cleared
  // after each send.
  AppendMessage(out, kMultistreamProtocol);
  bool header_read = false;
  for (const std::string& protocol : protocols) {
    AppendMessage(out, protocol);
    Status sent = co_await stream.WriteAll(out);
    if (!sent.ok()) co_return sent.Wrap("multistream");
    out.clear();
    if (!header_read) {
      // The listener's header precedes its first answer, so it is read once, right after the first
      // proposal is sent.
      Status s = co_await ExpectHeader(stream);
      if (!s.ok()) co_return s;
      header_read = true;
    }
    auto answer = co_await ReadMessage(stream);
    if (!answer.ok()) co_return answer.status();
    if (*answer == protocol) co_return protocol;
    // Anything other than an echo of the proposal or "na" ends the negotiation as Corruption.
    if (*answer != kNotAvailable) {
      co_return Status::Corruption("multistream: unexpected answer \"" + *answer + "\" to \"" +
                                   protocol + "\"");
    }
  }
  co_return Status::Unavailable("multistream: remote supports none of " +
                                Join({protocols.begin(), protocols.end()}, ", "));
}

Awaitable<Result<std::string>> AnswerProtocol(ByteStream& stream,
                                              std::span<const std::string> supported) {
  // Our header goes out before anything is read: a dialer may wait for it before proposing.
  Bytes out;
  AppendMessage(out, kMultistreamProtocol);
  Status sent = co_await stream.WriteAll(out);
  if (!sent.ok()) co_return sent.Wrap("multistream");
  Status s = co_await ExpectHeader(stream);
  if (!s.ok()) co_return s;
  for (;;) {
    auto proposal = co_await ReadMessage(stream);
    if (!proposal.ok()) co_return proposal.status();
    out.clear();
    if (*proposal == kList) {
      Bytes list;
      // The ls answer is itself one message: each protocol as its own length-prefixed line, then a
      // bare newline, all wrapped in one more length prefix. Example: supported {"/a"} gives inner
      // bytes 0x03 '/' 'a' '\n' '\n', sent after the prefix 0x05.
      for (const std::string& p : supported) AppendMessage(list, p);
      list.push_back('\n');
      AppendLengthPrefixed(out, list);
    } else if (std::find(supported.begin(), supported.end(), *proposal) != supported.end()) {
      // The accepted protocol is echoed back; this branch writes and returns on its own instead of
      // reaching the shared write below.
      AppendMessage(out, *proposal);
      sent = co_await stream.WriteAll(out);
      if (!sent.ok()) co_return sent.Wrap("multistream");
      co_return *proposal;
    } else {
      AppendMessage(out, kNotAvailable);
    }
    sent = co_await stream.WriteAll(out);
    if (!sent.ok()) co_return sent.Wrap("multistream");
  }
}

}  // namespace kiv::p2p
