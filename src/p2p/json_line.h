// One JSON message and its newline over a stream, with a bound on what is read for it.
#pragma once

#include <cstddef>
#include <string>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

// Reads up to the first newline or the end of the peer's writing, whichever comes first, and
// returns the text before it ("" when the stream ended before any byte). A read error other than
// the end of the stream is returned as it is; a message of more than max_bytes is refused
// without reading on.
Awaitable<Result<std::string>> ReadJsonLine(ByteStream& stream, size_t max_bytes);

}  // namespace kiv::p2p
