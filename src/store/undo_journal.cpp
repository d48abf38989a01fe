/*
 * Keeps each thread's journal target in a thread-local pointer that JournalScope sets and later
 * restores, builds and parses the journal's keys, and packs prior values into one byte string and
 * back. Heights are padded to 12 digits and sequences to 20, so for non-negative values byte order
 * matches numeric order. Decoding rejects any record that is cut short.
 */
#include "store/undo_journal.h"

#include <cinttypes>
#include <cstdio>

#include "common/strings.h"

namespace kiv::store {
namespace {

thread_local const JournalTarget* current_target = nullptr;

void PutFixed32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool GetFixed32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool GetBytes(std::string_view& in, std::string& out) {
  uint32_t n = 0;
  if (!GetFixed32(in, n) || in.size() < n) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

}  // namespace

JournalScope::JournalScope(std::optional<JournalTarget> target)
    : target_(std::move(target)), outer_(current_target) {
  // The pointer aims at this scope's own copy, so it is valid exactly while the scope lives; an
  // empty target clears it even inside an outer scope.
  current_target = target_ ? &*target_ : nullptr;
}

JournalScope::~JournalScope() {
  current_target = outer_;
}

const JournalTarget* CurrentJournalTarget() {
  return current_target;
}

std::string JournalKey(std::string_view chain, int64_t height, uint64_t sequence) {
  char tail[48];
  // For chain "btc", height 5 and sequence 7 this yields "btc_000000000005_00000000000000000007".
  std::snprintf(tail, sizeof tail, "_%012" PRId64 "_%020" PRIu64, height, sequence);
  return std::string(chain) + tail;
}

std::string JournalKeyAbove(std::string_view chain, int64_t height) {
  char tail[24];
  // For height 5 this gives "btc_000000000006_", which sorts after every height-5 key and before
  // every height-6 key.
  std::snprintf(tail, sizeof tail, "_%012" PRId64 "_", height + 1);
  return std::string(chain) + tail;
}

std::optional<int64_t> JournalHeight(std::string_view chain, std::string_view key) {
  // The 34 is the fixed tail: underscore, 12 height digits, underscore, 20 sequence digits.
  if (key.size() != chain.size() + 34 || key.substr(0, chain.size()) != chain ||
      key[chain.size()] != '_')
    return std::nullopt;
  auto height = ParseInt64(key.substr(chain.size() + 1, 12));
  if (!height.ok()) return std::nullopt;
  return *height;
}

std::string EncodePriorValues(const std::vector<PriorValue>& priors) {
  std::string out;
  for (const PriorValue& p : priors) {
    PutFixed32(out, static_cast<uint32_t>(p.key.size()));
    out += p.key;
    out.push_back(p.value ? '\x01' : '\x00');
    if (p.value) {
      PutFixed32(out, static_cast<uint32_t>(p.value->size()));
      out += *p.value;
    }
  }
  return out;
}

Result<std::vector<PriorValue>> DecodePriorValues(std::string_view in) {
  std::vector<PriorValue> out;
  while (!in.empty()) {
    PriorValue p;
    // After the key, at least the one-byte value mark must remain; an empty input decodes to an
    // empty list.
    if (!GetBytes(in, p.key) || in.empty()) return Status::Corruption("cut-off journal entry");
    const char present = in.front();
    in.remove_prefix(1);
    if (present == '\x01') {
      p.value.emplace();
      if (!GetBytes(in, *p.value)) return Status::Corruption("cut-off journal entry");
    } else if (present != '\x00') {
      return Status::Corruption("journal entry with an unknown value mark");
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kiv::store
