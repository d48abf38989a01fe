// One HTTP exchange on a connected plain TCP socket, driven by the calling thread with plain
// system calls: large reads straight into the reply body, and a single deadline for the whole
// exchange instead of a timer armed for every read. Internal to the transport.
#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kiv::rpc::detail {

using Deadline = std::chrono::steady_clock::time_point;

struct SocketReply {
  unsigned status = 0;
  std::string reason;
  std::string body;
  // The node keeps the connection open for another request, and sent nothing past the reply.
  bool keep_alive = false;
};

// Writes all of `bytes`. Errors: beast::error::timeout at the deadline, else the socket's error.
boost::system::error_code SendAll(int fd, std::string_view bytes, Deadline deadline);

// Reads one HTTP reply. Errors: beast::error::timeout at the deadline; Beast's HTTP parse errors
// (http::error::body_limit when the body is larger than max_body_bytes); end_of_stream or
// partial_message when the node closes the connection before a whole reply; else the socket's
// error.
boost::system::error_code ReadReply(int fd, Deadline deadline, size_t max_body_bytes,
                                    SocketReply* reply);

}  // namespace kiv::rpc::detail
