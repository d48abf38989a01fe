// One transaction read from a chain's node.
#include "api/explorer/format.h"
#include "api/explorer/pages.h"
#include "api/explorer/views.h"
#include "common/strings.h"
#include "common/witness_script.h"
#include "kiv/runtime.h"

namespace kiv::api::explorer {
namespace {

using kainjow::mustache::object;

// A txid is exactly 64 hexadecimal characters in either case; a 63-character text or one holding a
// 'g' is turned away before any node is asked.
bool IsTxid(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Only these three chain names can reach a node from the explorer; any other name fails even if
// the runtime has an adapter for it.
bool IsExplorerChain(std::string_view chain) {
  return chain == "btc" || chain == "doge" || chain == "oxa";
}

// The witness script's tokens, each as its opcode and its pushed data (raw text), or nothing
// when the witness has no script to list.
PageList WitnessData(std::span<const chain::ByteView> witness) {
  PageList out;
  if (witness.empty()) return out;
  // The parser takes owned byte vectors, so each witness item is copied out of its view first.
  std::vector<Bytes> items;
  items.reserve(witness.size());
  for (const chain::ByteView& w : witness) items.emplace_back(w.begin(), w.end());
  Result<std::vector<WitnessScriptToken>> tokens = BtcParseWitnessScript(items);
  // A witness that does not parse as a script leaves the list empty, so the page still renders
  // without it.
  if (!tokens.ok()) return out;
  for (const WitnessScriptToken& t : *tokens) {
    // Each token becomes one entry whose "texts" holds two values in order: the opcode first, then
    // the pushed data.
    PageList texts;
    texts.push_back(PageData(DisplayText(t.Opcode)));
    texts.push_back(PageData(DisplayText(t.Data)));
    out.push_back(object{{"texts", texts}});
  }
  return out;
}

PageData TxData(const chain::Transaction& tx, const std::string& tx_hash,
                const std::string& chain_name, bool with_witness, adapter::Indexer* indexer) {
  // The empty active name leaves every sidebar entry unmarked, since each navigation entry names a
  // page.
  PageData data = ShellData("");
  data.set("TxHash", tx_hash);
  data.set("Chain", chain_name);
  data.set("InputNum", std::to_string(tx.inputs().size()));
  data.set("OutPutNum", std::to_string(tx.outputs().size()));
  PageList ins;
  for (const chain::TxIn& in : tx.inputs()) {
    const std::string point = in.prevout.ToString();
    PageData rec{object{{"Point", point}}};
    // Each input links to the page of the transaction it spends, on the same chain.
    const std::string txid = outpointToTxId(point);
    rec.set("href", "/tx/" + chain_name + "/" + PathSegment(txid));
    rec.set("Witness", with_witness ? WitnessData(in.witness) : PageList{});
    ins.push_back(rec);
  }
  data.set("TxIn", ins);
  PageList outs;
  for (size_t i = 0; i < tx.outputs().size(); ++i) {
    const chain::TxOut& out = tx.outputs()[i];
    const std::string_view script(reinterpret_cast<const char*>(out.script.data()),
                                  out.script.size());
    // Without an indexer adapter for the chain every output's address is shown empty.
    const std::string address = indexer ? indexer->GetAddress(out.script) : std::string();
    // Outputs are numbered from 0 in the Id, so the second output reads as "<hash>:1".
    outs.push_back(object{{"Id", tx_hash + ":" + std::to_string(i)},
                          {"Value", std::to_string(out.value)},
                          {"Script", DisplayText(script)},
                          {"ScriptHex", HexEncode(script)},
                          {"Address", DisplayText(address)}});
  }
  data.set("TxOut", outs);
  return data;
}

}  // namespace

Response TxPage(const Request& req, indexer::Runtime* runtime) {
  const std::string chain_name = req.Param("chain");
  const std::string txid = req.Param("txid");
  // All checks that need no node come before the chain adapter is looked up, so a malformed
  // request never reaches a node.
  if (runtime == nullptr || !IsExplorerChain(chain_name) || !IsTxid(txid)) return FailAnswer();
  adapter::Chain* chain = runtime->chainAdapter(chain_name);
  if (chain == nullptr) return FailAnswer();
  Result<adapter::ChainTx> got = chain->GetTransaction(txid);
  if (!got.ok()) return FailAnswer();
  adapter::Indexer* indexer = runtime->indexerAdapter(chain_name);
  // Bitcoin-style transactions list their witness scripts; Oxala ones are shown without them.
  if (const chain::Transaction* tx = adapter::BitcoinTx(*got)) {
    return PageAnswer("home/tx.html", TxData(*tx, tx->TxidHex(), chain_name, true, indexer));
  }
  if (const chain::OxalaTransaction* tx = adapter::OxalaTx(*got)) {
    // When NewHash fails, the page falls back to the plain txid of the inner transaction.
    Result<std::string> id = tx->NewHash();
    const std::string hash = id.ok() ? *id : tx->tx().TxidHex();
    return PageAnswer("home/tx.html", TxData(tx->tx(), hash, chain_name, false, indexer));
  }
  // A transaction of neither kind answers "fail".
  return FailAnswer();
}

}  // namespace kiv::api::explorer
