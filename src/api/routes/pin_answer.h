// The answer of one PIN: the stored record with its content summary set to the whole body and
// its preview, content and PoP level filled in for the host the request came through.
#pragma once

#include <string_view>

#include "common/json_codec.h"
#include "pin/records.h"

namespace kiv::api::routes {

// Writes the answer from the decoded record, which it decorates.
void WriteAnsweredPin(json::Writer& w, pin::PinInscription& p, std::string_view host);

// Writes the same answer from the record's stored text without decoding all of it: the members
// the answer does not change are copied as stored, which is what writing their decoded values
// again would give. False, with nothing written, when the text is not in the form the record
// writer gives it (keys in another order, an unknown key, a malformed text); the caller then
// decodes it.
bool WriteAnsweredPinText(json::Writer& w, std::string_view stored, std::string_view host);

}  // namespace kiv::api::routes
