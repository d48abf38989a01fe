// PIN envelopes in Dogecoin signature scripts, which have no witness to carry them.
//
// Redeem-script form, the script a pay-to-script-hash spend reveals:
//   <any element> OP_CHECKSIGVERIFY OP_0 OP_IF "zorbit" <items as in a witness envelope> OP_ENDIF
// Direct form, the signature script's own pushes (elements without data are skipped):
//   "zorbit" <operation> <content type> <encryption> <version> <path> <body...> [<sig>] [<key>]
//
// Both compare the marker with the raw bytes "zorbit", whatever the configured protocol id.
#pragma once

#include <optional>

#include "chain/serialize.h"
#include "pin/records.h"

namespace kiv::adapter {

std::optional<pin::PersonalInformationNode> ParsePinFromRedeemScript(chain::ByteView script);
std::optional<pin::PersonalInformationNode> ParsePinFromDirectScriptSig(chain::ByteView script);

// False when the signature script cannot carry either form: both need the marker's six bytes
// in a row (a push's data, or inside the redeem script's). A plain spend is refused by this
// search alone, without reading its pushes.
bool MayCarryEnvelope(chain::ByteView script_sig);

// The data of the last push of at least one byte (the redeem script of a script-hash spend);
// nothing when there is none or the script cannot be read.
std::optional<chain::ByteView> LastDataPush(chain::ByteView script_sig);

}  // namespace kiv::adapter
