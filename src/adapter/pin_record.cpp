/*
 * Builds the stored PIN record from a parsed envelope, the carrying output and the block place. It
 * derives the id, output and location texts, and the owner and creator identities. Host prefix and
 * path are split. Content is sniffed for a summary, and the PoP text is computed along with its
 * level and scores. The PoP cut number comes from the chain's configuration section, or 0 when the
 * chain has none.
 */
#include "adapter/pin_record.h"

#include "adapter/host_filter.h"
#include "common/config.h"
#include "common/mime_sniff.h"
#include "common/zorbit_hash.h"
#include "idaddress/global_zorbit.h"
#include "pin/pop.h"

namespace kiv::adapter {
namespace {

std::string Trimmed(std::string_view s) {
  return std::string(TrimSpace(s));
}

std::string OutputText(std::string_view txid, uint32_t output) {
  std::string s;
  // The 11 extra bytes cover the colon and the at most 10 digits of a uint32 output index.
  s.reserve(txid.size() + 11);
  s.append(txid).push_back(':');
  s.append(std::to_string(output));
  return s;
}

}  // namespace

std::string PinPop(std::string_view pin_id, std::string_view merkle_root,
                   std::string_view block_hash) {
  // Either text empty gives ""; this check runs before the "none" case, so an empty text always
  // wins.
  if (block_hash.empty() || merkle_root.empty()) return "";
  // Both texts must be "none" for the mempool answer; a single "none" still goes to GenPop.
  if (block_hash == "none" && merkle_root == "none") return "none";
  return pin::GenPop(pin_id, merkle_root, block_hash);
}

pin::PinInscription BuildPinRecord(const pin::PersonalInformationNode& node, const PinPlacement& at,
                                   const BlockPlace& place) {
  pin::PinInscription p;
  p.ChainName = std::string(place.chain_name);
  // For example, txid "ab" with owner output 2 gives Id "abi2", Output "ab:2" and, with offset 0,
  // Location "ab:2:0".
  p.Id = std::string(at.txid) + "i" + std::to_string(at.owner_output);
  p.Address = std::string(at.owner);
  p.InitialOwner = p.Address;
  p.Zorbit = GetZorbitByAddress(at.owner);
  p.CreateAddress = std::string(at.creator);
  // Outside full-node mode the creator is the owner: one hash serves both.
  p.CreateZorbit = at.creator == at.owner ? p.Zorbit : GetZorbitByAddress(at.creator);
  p.GlobalZorbit =
      at.creator_global_zorbit ? *at.creator_global_zorbit : ConvertToGlobalZorbit(at.creator);
  p.Timestamp = place.timestamp;
  p.GenesisHeight = place.height;
  p.GenesisTransaction = std::string(at.txid);
  p.Output = OutputText(at.txid, at.owner_output);
  p.OutputValue = at.output_value;
  // Offset holds the owner output index, while the satoshi offset goes into Location only.
  p.Offset = at.owner_output;
  p.Location = p.Output + ":" + std::to_string(at.sat_offset);
  p.TxIndex = place.tx_index;
  p.TxInIndex = at.tx_in_index;

  // A node path "h:/info/name" gives Host "h" and Path "/info/name", while OriginalPath keeps
  // "h:/info/name". Both are trimmed of surrounding space.
  HostPath hp = SplitHost(node.Path);
  p.Operation = node.Operation;
  p.Path = Trimmed(hp.path);
  p.OriginalPath = Trimmed(node.Path);
  p.ParentPath = Trimmed(node.ParentPath);
  p.Host = std::move(hp.host);
  p.Encryption = node.Encryption;
  p.Version = node.Version;
  p.ContentType = node.ContentType;
  p.ContentBody = node.ContentBody;
  p.ContentLength = node.ContentLength;

  const Bytes& body = pin::BytesOf(node.ContentBody);
  p.ContentTypeDetect = DetectContentType(body);
  if (p.ContentTypeDetect.starts_with("text")) {
    // A text body is cut to at most kContentSummaryBytes. A shorter body is copied whole.
    const size_t n = std::min(body.size(), kContentSummaryBytes);
    p.ContentSummary.assign(reinterpret_cast<const char*>(body.data()), n);
  } else {
    // Non-text bodies are summarised by a link built from the PIN id.
    p.ContentSummary = "/content/" + p.Id;
  }

  p.Pop = PinPop(p.Id, place.merkle_root, place.block_hash);
  const pin::PopLevel level = pin::PopLevelCount(place.chain_name, p.Pop);
  p.PopLv = level.level;
  const ChainConfig* chain_cfg = Config().Chain(p.ChainName);
  // A chain missing from the configuration scores with a cut number of 0.
  p.PoPScore = pin::GetPoPScore(p.Pop, level.level, chain_cfg ? chain_cfg->PopCutNum : 0);
  p.PoPScoreV1 = pin::GetPoPScoreV1(p.Pop, level.level);
  p.DataValue = pin::RarityScoreBinary(place.chain_name, p.Pop);
  return p;
}

}  // namespace kiv::adapter
