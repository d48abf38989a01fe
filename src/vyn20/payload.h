// Token PIN payloads: JSON objects whose keys match the record's keys without regard to letter
// case, an exact match preferred.
#pragma once

#include <string_view>
#include <vector>

#include "common/status.h"
#include "vyn20/records.h"
#include "vyn20/teleport_records.h"

namespace kiv::vyn20 {

Result<Vyn20Deploy> DecodeDeploy(std::string_view content);
// The whole content lower-cased first, as the deploy validator reads it.
Result<Vyn20DeployLow> DecodeDeployLow(std::string_view content);
Result<Vyn20MintData> DecodeMint(std::string_view content);
// A transfer's items; content that is not an array of item objects does not decode.
Result<std::vector<Vyn20TranferData>> DecodeTransfer(std::string_view content);

// A teleport transfer's items: a JSON array of item objects, or one item object.
Result<std::vector<Vyn20TeleportTransferData>> DecodeTeleportItems(std::string_view content);

}  // namespace kiv::vyn20
