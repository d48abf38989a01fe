// Unsigned-varint length-prefixed messages over a ByteStream, and exact reads.
#pragma once

#include <span>

#include "common/strings.h"
#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

// Fills `buf` completely. The stream ending first is "eof" only when nothing was read;
// ending inside the buffer is a truncation error.
Awaitable<Status> ReadExact(ByteStream& stream, std::span<uint8_t> buf);

// Reads one varint a byte at a time, so nothing after it is consumed.
Awaitable<Result<uint64_t>> ReadUvarint(ByteStream& stream);

// The body of one length-prefixed message; a length above `max_size` fails before anything
// of the body is read.
Awaitable<Result<Bytes>> ReadLengthPrefixed(ByteStream& stream, size_t max_size);

// Reads and drops everything until the peer closes its side: a stream dropped before that is
// reset, which could cut off what the peer has yet to read.
Awaitable<Status> DrainToEnd(ByteStream& stream);

// `body` with its length prefix appended to `out` (lets callers send several in one write).
void AppendLengthPrefixed(Bytes& out, std::span<const uint8_t> body);
Awaitable<Status> WriteLengthPrefixed(ByteStream& stream, std::span<const uint8_t> body);

}  // namespace kiv::p2p
