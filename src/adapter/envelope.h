// PIN envelopes in scripts, shared by every chain's indexer.
//
// Witness form, inside a tapscript (or a Dogecoin redeem script):
//   OP_0 OP_IF <marker> <operation> <path> <encryption> <version> <content type> <body...> OP_ENDIF
// OP_RETURN form, in an output script, running to the end of the script:
//   OP_RETURN <marker> <operation> <path> <encryption> <version> <content type> <body...>
//
// Every element after the marker is one item, whatever its opcode. An element that pushes no
// bytes (OP_0, OP_1..OP_16, any non-push opcode) has no data, while an explicit push of length
// zero has empty data; the optional fields take their defaults only in the first case.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/script.h"
#include "chain/serialize.h"
#include "common/strings.h"
#include "pin/records.h"

namespace kiv::adapter {

using chain::ByteView;

// A witness envelope item longer than this voids the envelope.
inline constexpr size_t kMaxEnvelopeItemSize = 520;

// Recognises the marker element: its data, written as lower-case hex, equals the protocol id.
class EnvelopeMarker {
 public:
  // protocol_id: the configured `protocolID` text.
  explicit EnvelopeMarker(std::string_view protocol_id);
  // The process configuration's `protocolID`.
  static EnvelopeMarker FromConfig();
  // A marker given as its raw bytes.
  static EnvelopeMarker FromBytes(ByteView bytes);

  bool Matches(const chain::ScriptOp& op) const {
    if (!usable_) return false;
    return op.data.size() == bytes_.size() &&
           std::equal(op.data.begin(), op.data.end(), bytes_.begin());
  }

 private:
  EnvelopeMarker() = default;
  bool usable_ = false;  // false: no data's lower-case hex can equal the protocol id
  Bytes bytes_;
};

// The node of the last marker envelope in a tapscript. The walk skips every element up to an
// OP_0; an OP_0 not followed by OP_IF and one further element, or a further element that is not
// the marker, ends it. An envelope without OP_ENDIF, with an item over the size limit or with
// too few items yields no PIN; so does a script the tokenizer cannot read.
std::optional<pin::PersonalInformationNode> ParsePin(ByteView script, const EnvelopeMarker& marker);
// Every envelope of the tapscript that yields a PIN, in script order (the same walk).
std::vector<pin::PersonalInformationNode> ParsePins(ByteView script, const EnvelopeMarker& marker);
// The OP_RETURN form: the elements after the first OP_RETURN must start with the marker.
std::optional<pin::PersonalInformationNode> ParseOpReturnPin(ByteView script,
                                                             const EnvelopeMarker& marker);

// Reads witness-form items from a tokenizer standing just after the marker, up to OP_ENDIF.
// Leaves the tokenizer after the last element read (the OP_ENDIF or the oversized item).
struct EnvelopeRead {
  std::optional<pin::PersonalInformationNode> node;
  bool read_error = false;  // the tokenizer failed; nothing after it can be read
};
EnvelopeRead ReadEnvelopeItems(chain::ScriptTokenizer& tokens);

// The PIN the items after a marker describe, or nothing: no items; "init" (path "/" only, the
// rest ignored); "revoke" with fewer than 5 items; any other operation with fewer than 6.
std::optional<pin::PersonalInformationNode> NodeFromItems(std::span<const chain::ScriptOp> items);

// "/info/name" -> "/info"; a path of at most two "/"-separated parts ("/info", "/") -> "".
std::string ParentPath(std::string_view path);

}  // namespace kiv::adapter
