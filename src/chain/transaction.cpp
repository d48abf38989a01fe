/*
 * Encodes and decodes Bitcoin transactions. TxDecoder::Run walks the wire bytes once with a
 * ByteReader, filling a Transaction with views into the shared buffer, plus the offsets of the
 * non-witness body, so Txid and base_size need no second serialization. Witness items live in one
 * vector per transaction, and each input holds a span of it. Because of that, the copy constructor
 * must rebase those spans. Both transaction kinds encode through EncodeFields, and FromMutable is
 * an encode followed by a decode.
 */
#include "chain/transaction.h"

#include "common/log.h"

namespace kiv::chain {

// Smallest wire sizes, used to refuse counts the remaining input cannot possibly hold
// before anything is allocated for them.
constexpr size_t kMinInputSize = 32 + 4 + 1 + 4;  // outpoint, empty script, sequence
constexpr size_t kMinOutputSize = 8 + 1;          // value, empty script
// Used as the per-item minimum for witness stack counts, so a stack cannot claim more items than
// bytes left.
constexpr size_t kMinWitnessItemSize = 1;         // an empty item is its length byte

bool OutPoint::IsNull() const {
  if (index != 0xffffffff) return false;
  for (uint8_t b : hash)
    if (b != 0) return false;
  return true;
}

std::string OutPoint::ToString() const {
  // One allocation: a block scan writes this for every input.
  char digits[10];
  size_t n = 0;
  uint32_t v = index;
  // do-while, so index 0 still yields the single digit "0"; digits come out least significant
  // first and are reversed at the copy below.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // 64 hex characters, the ':' and the digits: index 7 gives 66 characters. The fill value already
  // places the separator.
  std::string s(hash.size() * 2 + 1 + n, ':');
  HexEncodeTo(hash.data(), hash.size(), s.data(), /*reversed=*/true);
  char* out = s.data() + hash.size() * 2 + 1;  // past the ':'
  while (n > 0) *out++ = digits[--n];
  return s;
}

bool MutableTransaction::HasWitness() const {
  for (const auto& in : inputs)
    if (!in.witness.empty()) return true;
  return false;
}

namespace {

// Writes the fields shared by both transaction kinds; In and Out expose the same member names.
template <typename Tx>
Bytes EncodeFields(const Tx& tx, int32_t version, uint32_t lock_time, bool segwit) {
  Bytes out;
  ByteWriter w(&out);
  w.U32(static_cast<uint32_t>(version));
  // The segwit marker and flag sit between version and input count.
  if (segwit) {
    w.U8(0x00);
    w.U8(0x01);
  }
  w.CompactSize(tx.inputs.size());
  for (const auto& in : tx.inputs) {
    w.Raw(in.prevout.hash);
    w.U32(in.prevout.index);
    w.VarBytes(in.script_sig);
    w.U32(in.sequence);
  }
  w.CompactSize(tx.outputs.size());
  for (const auto& o : tx.outputs) {
    w.U64(static_cast<uint64_t>(o.value));
    w.VarBytes(o.script);
  }
  if (segwit) {
    // Stacks follow all outputs, one per input in input order, each a count and then its items; an
    // input without a witness writes count 0.
    for (const auto& in : tx.inputs) {
      w.CompactSize(in.witness.size());
      for (const auto& item : in.witness) w.VarBytes(item);
    }
  }
  w.U32(lock_time);
  return out;
}

// Adapts a decoded transaction to the member names EncodeFields expects.
struct DecodedFields {
  // References only, so this lives just for the EncodeFields call in Transaction::Encode.
  const std::vector<TxIn>& inputs;
  const std::vector<TxOut>& outputs;
};

}  // namespace

Bytes MutableTransaction::Encode(bool with_witness) const {
  // A draft without witness data always encodes in the legacy form, because the decoder refuses a
  // segwit form whose stacks are all empty.
  return EncodeFields(*this, version, lock_time, with_witness && HasWitness());
}

// Reads one transaction with bounds checks on every length and count.
class TxDecoder {
 public:
  // buf_ is a reference, so the decoder must not outlive buf. r_ positions are offsets into the
  // whole buffer; start_ turns them into offsets within this transaction.
  TxDecoder(const SharedBytes& buf, size_t offset, TxFormat format)
      : buf_(buf), r_(View(*buf), offset), start_(offset), format_(format) {}

  Status Run(Transaction* tx) {
    // Sharing the buffer keeps every view stored below valid.
    tx->buf_ = buf_;
    uint32_t version = 0;
    if (!r_.ReadU32(&version)) return Truncated("version");
    tx->version_ = static_cast<int32_t>(version);

    uint8_t marker = 0, flag = 0;
    const ByteView data = r_.data();
    // Zero followed by non-zero marks the segwit form. 0x00 0x00 is instead read as zero inputs
    // and zero outputs. Under kLegacy a leading zero is always an input count.
    if (format_ == TxFormat::kWitness && r_.remaining() >= 2 && data[r_.pos()] == 0x00 &&
        data[r_.pos() + 1] != 0x00) {
      r_.ReadU8(&marker);
      r_.ReadU8(&flag);
      // Any non-zero flag other than 0x01 is an error, not a fallback to the legacy reading.
      if (flag != 0x01)
        return Status::Corruption(
            log::Format("decode transaction: unknown witness flag 0x%02x at offset %zu", flag,
                        r_.pos() - 1));
      tx->has_witness_ = true;
    }
    // 4 for a legacy transaction, 6 after marker and flag.
    tx->body_begin_ = r_.pos() - start_;

    uint64_t n_in = 0;
    // The count is checked against the bytes left before resize, so a huge claimed count cannot
    // drive the allocation.
    KIV_RETURN_IF_ERROR(ReadCount("input", kMinInputSize, &n_in));
    tx->inputs_.resize(static_cast<size_t>(n_in));
    for (TxIn& in : tx->inputs_) {
      if (!r_.ReadHash(&in.prevout.hash)) return Truncated("previous output hash");
      if (!r_.ReadU32(&in.prevout.index)) return Truncated("previous output index");
      KIV_RETURN_IF_ERROR(ReadVarBytes("signature script", &in.script_sig));
      if (!r_.ReadU32(&in.sequence)) return Truncated("sequence");
    }

    uint64_t n_out = 0;
    KIV_RETURN_IF_ERROR(ReadCount("output", kMinOutputSize, &n_out));
    tx->outputs_.resize(static_cast<size_t>(n_out));
    for (TxOut& out : tx->outputs_) {
      uint64_t value = 0;
      if (!r_.ReadU64(&value)) return Truncated("output value");
      out.value = static_cast<int64_t>(value);
      KIV_RETURN_IF_ERROR(ReadVarBytes("output script", &out.script));
    }
    // Between body_end_ and the lock time lie only the witness stacks.
    tx->body_end_ = r_.pos() - start_;

    if (tx->has_witness_) KIV_RETURN_IF_ERROR(ReadWitness(tx));

    if (!r_.ReadU32(&tx->lock_time_)) return Truncated("lock time");
    // raw_ spans this transaction alone, even when buf holds a whole block.
    tx->raw_ = ByteView(buf_->data() + start_, r_.pos() - start_);
    return Status::OK();
  }

  size_t end() const { return r_.pos(); }

 private:
  // The stacks are read twice: once to check them and count their items, then into one vector
  // of exactly that size, so that the inputs' views into it are never moved by a reallocation.
  Status ReadWitness(Transaction* tx) {
    const size_t start = r_.pos();
    size_t total = 0;
    for (size_t i = 0; i < tx->inputs_.size(); ++i) {
      uint64_t n_items = 0;
      KIV_RETURN_IF_ERROR(ReadCount("witness item", kMinWitnessItemSize, &n_items));
      for (uint64_t k = 0; k < n_items; ++k) {
        ByteView item;
        KIV_RETURN_IF_ERROR(ReadVarBytes("witness item", &item));
      }
      // Each item takes at least one byte, so total is bounded by the bytes just consumed.
      total += static_cast<size_t>(n_items);
    }
    // Nodes refuse a segwit serialization whose stacks are all empty: it has a shorter form.
    if (total == 0) return Status::Corruption("decode transaction: superfluous witness record");

    // r_ stays at the lock time. The second pass rereads the same bytes with its own reader, and
    // its results go unchecked because the first pass already accepted them.
    ByteReader again(r_.data(), start);
    tx->witness_items_.resize(total);
    ByteView* next = tx->witness_items_.data();
    for (TxIn& in : tx->inputs_) {
      uint64_t n_items = 0;
      again.ReadCompactSize(&n_items);
      for (uint64_t k = 0; k < n_items; ++k) {
        uint64_t len = 0;
        again.ReadCompactSize(&len);
        // Items are written straight into their final slot in witness_items_.
        again.ReadView(len, &next[k]);
      }
      // Inputs with no items keep an empty span, which the copy constructor relies on to skip
      // them.
      if (n_items != 0) in.witness = std::span<const ByteView>(next, static_cast<size_t>(n_items));
      next += n_items;
    }
    return Status::OK();
  }

  Status Truncated(const char* what) const {
    return Status::Corruption(
        log::Format("decode transaction: truncated reading %s at offset %zu", what, r_.pos()));
  }

  Status SizeStatus(ByteReader::SizeError e, const char* what) const {
    switch (e) {
      case ByteReader::SizeError::kNone:
        return Status::OK();
      case ByteReader::SizeError::kTruncated:
        return Truncated(what);
      case ByteReader::SizeError::kNonCanonical:
        return Status::Corruption(log::Format(
            "decode transaction: non-canonical %s size at offset %zu", what, r_.pos()));
      case ByteReader::SizeError::kTooLarge:
        break;
    }
    return Status::Corruption(
        log::Format("decode transaction: %s size too large at offset %zu", what, r_.pos()));
  }

  // A count of elements that take at least min_size bytes each.
  Status ReadCount(const char* what, size_t min_size, uint64_t* n) {
    size_t at = r_.pos();
    KIV_RETURN_IF_ERROR(SizeStatus(r_.ReadCompactSize(n), what));
    // Dividing avoids overflowing n * min_size: with 100 bytes left and inputs of at least 41
    // bytes, 2 inputs fit and a count of 3 is refused.
    if (*n > r_.remaining() / min_size)
      return Status::Corruption(log::Format(
          "decode transaction: %s count %llu at offset %zu exceeds the %zu bytes left", what,
          static_cast<unsigned long long>(*n), at, r_.remaining()));
    return Status::OK();
  }

  Status ReadVarBytes(const char* what, ByteView* out) {
    uint64_t len = 0;
    KIV_RETURN_IF_ERROR(SizeStatus(r_.ReadCompactSize(&len), what));
    // len is already at most kMaxCompactSize; ReadView still refuses it when fewer bytes remain.
    if (!r_.ReadView(len, out)) return Truncated(what);
    return Status::OK();
  }

  const SharedBytes& buf_;
  ByteReader r_;
  size_t start_;
  TxFormat format_;
};

Transaction::Transaction(const Transaction& other)
    : buf_(other.buf_),
      raw_(other.raw_),
      body_begin_(other.body_begin_),
      body_end_(other.body_end_),
      version_(other.version_),
      lock_time_(other.lock_time_),
      has_witness_(other.has_witness_),
      inputs_(other.inputs_),
      outputs_(other.outputs_),
      witness_items_(other.witness_items_) {
  // The copied stacks still point into other's item vector; point them into ours.
  for (TxIn& in : inputs_) {
    if (in.witness.empty()) continue;
    // Position of the stack in other's vector: a stack starting at other's item 3 starts at our
    // item 3.
    const size_t at = static_cast<size_t>(in.witness.data() - other.witness_items_.data());
    in.witness = std::span<const ByteView>(witness_items_.data() + at, in.witness.size());
  }
}

Transaction& Transaction::operator=(const Transaction& other) {
  // Builds a full copy, rebasing the spans, then move-assigns it. A moved vector keeps its
  // storage, so the rebased spans stay valid.
  if (this != &other) *this = Transaction(other);
  return *this;
}

Result<Transaction> Transaction::DecodeAt(const SharedBytes& buf, size_t* offset,
                                          TxFormat format) {
  if (!buf) return Status::InvalidArgument("decode transaction: no buffer");
  TxDecoder dec(buf, *offset, format);
  Transaction tx;
  KIV_RETURN_IF_ERROR(dec.Run(&tx));
  *offset = dec.end();
  return tx;
}

Result<Transaction> Transaction::Decode(Bytes raw, TxFormat format) {
  // The shared buffer takes over raw, so the result's views outlive this call.
  auto buf = std::make_shared<const Bytes>(std::move(raw));
  size_t offset = 0;
  Result<Transaction> tx = DecodeAt(buf, &offset, format);
  // DecodeAt stops at the lock time; anything after it makes the input more than one transaction.
  if (tx.ok() && offset != buf->size())
    return Status::Corruption(log::Format("decode transaction: %zu trailing bytes at offset %zu",
                                          buf->size() - offset, offset));
  return tx;
}

Result<Transaction> Transaction::Decode(ByteView raw, TxFormat format) {
  return Decode(ToBytes(raw), format);
}

Result<Transaction> Transaction::DecodeHex(std::string_view hex, TxFormat format) {
  Result<Bytes> raw = HexDecode(hex);
  if (!raw.ok()) return raw.status().Wrap("decode transaction");
  return Decode(std::move(raw).value(), format);
}

Result<Transaction> Transaction::FromMutable(const MutableTransaction& tx) {
  bool segwit = tx.HasWitness();
  // A legacy-form draft decodes under kLegacy, so a draft with zero inputs is not mistaken for a
  // segwit marker.
  return Decode(tx.Encode(), segwit ? TxFormat::kWitness : TxFormat::kLegacy);
}

MutableTransaction Transaction::ToMutable() const {
  MutableTransaction m;
  m.version = version_;
  m.lock_time = lock_time_;
  m.inputs.reserve(inputs_.size());
  for (const TxIn& in : inputs_) {
    MutableTxIn& mi = m.inputs.emplace_back();
    mi.prevout = in.prevout;
    mi.script_sig = ToBytes(in.script_sig);
    for (ByteView item : in.witness) mi.witness.push_back(ToBytes(item));
    mi.sequence = in.sequence;
  }
  m.outputs.reserve(outputs_.size());
  for (const TxOut& o : outputs_) m.outputs.push_back({o.value, ToBytes(o.script)});
  return m;
}

size_t Transaction::base_size() const {
  if (!has_witness_) return raw_.size();
  // Version, body and lock time, leaving out marker, flag and stacks: raw 250 bytes with body 6 to
  // 200 gives 4 + 194 + 4 = 202.
  return 4 + (body_end_ - body_begin_) + 4;
}

Hash256 Transaction::Txid() const {
  if (!has_witness_) return DoubleSha256Concat({raw_});
  // Hashing the three slices in sequence covers the legacy serialization without building it.
  return DoubleSha256Concat({raw_.first(4), raw_.subspan(body_begin_, body_end_ - body_begin_),
                             raw_.last(4)});
}

Hash256 Transaction::Wtxid() const { return DoubleSha256Concat({raw_}); }

Bytes Transaction::Encode(bool with_witness) const {
  // The segwit form is written only when this transaction was decoded in it.
  return EncodeFields(DecodedFields{inputs_, outputs_}, version_, lock_time_,
                      with_witness && has_witness_);
}

}  // namespace kiv::chain
