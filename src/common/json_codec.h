// Table-driven JSON codec for the node's records.
//
// A record describes itself once, as an ordered table of fields (JSON key + member pointer);
// the same table writes the record (keys in table order) and reads it back (unknown keys
// ignored, missing keys left at their defaults, a wrongly typed value is an error). How each
// member is written follows from its C++ type:
//
//   std::string                  JSON string
//   integers                     JSON number (reading checks the range of the member's type)
//   bool                         JSON true/false
//   Bytes                        standard padded Base64 string; an empty list is []
//   std::optional<X>             null when empty, else X's form
//   std::vector<X>               JSON array
//   Decimal                      JSON string of the plain decimal text; read from a string or
//                                a number
//   a record with a Schema       nested JSON object
//
// Declaring a record (header):       KIV_JSON_SCHEMA(ns::MyRecord);
// Defining its table (source file):
//   KIV_JSON_SCHEMA_FIELDS(ns::MyRecord) {
//     using R = ns::MyRecord;
//     static constexpr kiv::json::FieldSpec<R> kFields[] = {
//         kiv::json::Field<&R::Id>("id"),
//         kiv::json::Field<&R::SeenTime>("seenTime", kiv::json::Omit::kWhenZero),
//     };
//     return kFields;
//   }
// Use: kiv::json::Encode(record), kiv::json::Decode<ns::MyRecord>(text).
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/decimal.h"
#include "common/json_skim.h"
#include "common/json_string.h"
#include "common/status.h"
#include "common/strings.h"

namespace kiv::json {

// The node's JSON writer: rapidjson's, with every string and key written by AppendString, so a
// text is UTF-8 whatever bytes its strings hold. Documents written with Accept() go through it
// as well, as Accept() calls the handler's own String() and Key().
class Writer : public rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  using rapidjson::Writer<rapidjson::StringBuffer>::Writer;

  bool String(const char* s, rapidjson::SizeType n, bool copy = false) {
    static_cast<void>(copy);
    return String(std::string_view(s, n));
  }
  bool String(std::string_view s) {
    Prefix(rapidjson::kStringType);
    AppendString(*os_, s);
    return EndValue(true);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy = false) { return String(s, n, copy); }
  bool Key(std::string_view s) { return String(s); }
  // The bytes as a Base64 string. Its alphabet needs no escape, so the text goes straight into
  // the output, as String(Base64Encode(bytes)) would write it.
  bool Base64String(const uint8_t* data, size_t len) {
    Prefix(rapidjson::kStringType);
    char* out = os_->Push(Base64EncodedSize(len) + 2);
    out[0] = '"';
    Base64EncodeTo(data, len, out + 1);
    out[Base64EncodedSize(len) + 1] = '"';
    return EndValue(true);
  }
};
using Value = rapidjson::Value;

// How one C++ type is written and read; specialise for new value types.
template <typename V, typename Enable = void>
struct ValueCodec;

// A record's field table; specialise through KIV_JSON_SCHEMA.
template <typename T>
struct Schema;

template <typename T>
concept HasSchema = requires {
  Schema<T>::Fields();
};

enum class Omit { kNever, kWhenZero };

template <typename T>
struct FieldSpec {
  std::string_view key;
  bool omit_when_zero;
  void (*write)(Writer&, const T&);
  Status (*read)(const Value&, T&);
  bool (*is_zero)(const T&);
};

// The text of a type error, shared by every codec.
Status TypeError(const char* expected, const Value& got);

template <typename V>
struct IsOptional : std::false_type {};
template <typename V>
struct IsOptional<std::optional<V>> : std::true_type {};

template <typename V>
void WriteValue(Writer& w, const V& v) {
  ValueCodec<V>::Write(w, v);
}

// null leaves a plain member untouched (and empties an optional one).
template <typename V>
Status ReadValue(const Value& j, V& v) {
  if constexpr (!IsOptional<V>::value) {
    if (j.IsNull()) return Status::OK();
  }
  return ValueCodec<V>::Read(j, v);
}

namespace detail {
template <typename C, typename V>
C ClassOf(V C::*);
template <typename C, typename V>
V MemberOf(V C::*);
}  // namespace detail

template <auto M>
constexpr FieldSpec<decltype(detail::ClassOf(M))> Field(std::string_view key,
                                                        Omit omit = Omit::kNever) {
  using C = decltype(detail::ClassOf(M));
  using V = decltype(detail::MemberOf(M));
  return {key, omit == Omit::kWhenZero, [](Writer& w, const C& c) { WriteValue(w, c.*M); },
          [](const Value& j, C& c) { return ReadValue(j, c.*M); },
          [](const C& c) {
            if constexpr (std::equality_comparable<V>) {
              return c.*M == V{};
            } else {
              return false;
            }
          }};
}

template <typename T>
requires HasSchema<T>
void WriteRecord(Writer& w, const T& rec) {
  w.StartObject();
  for (const FieldSpec<T>& f : Schema<T>::Fields()) {
    if (f.omit_when_zero && f.is_zero(rec)) continue;
    w.Key(f.key);
    f.write(w, rec);
  }
  w.EndObject();
}

// Reads the members of `j` that `fields` names into rec; other members are skipped unread.
template <typename T>
Status ReadFields(const Value& j, T& rec, std::span<const FieldSpec<T>> fields) {
  if (!j.IsObject()) return TypeError("an object", j);
  const size_t n = fields.size();
  if (n == 0) return Status::OK();
  // Texts mostly list the keys in table order, so the search starts after the last match;
  // the keys of a table are unique, so where it starts does not change which field is found.
  size_t next = 0;
  for (auto m = j.MemberBegin(); m != j.MemberEnd(); ++m) {
    std::string_view key(m->name.GetString(), m->name.GetStringLength());
    for (size_t tried = 0, i = next; tried < n; ++tried, i = i + 1 == n ? 0 : i + 1) {
      const FieldSpec<T>& f = fields[i];
      if (f.key != key) continue;
      Status s = f.read(m->value, rec);
      if (!s.ok()) return s.Wrap(std::string(key));
      next = i + 1 == n ? 0 : i + 1;
      break;
    }
  }
  return Status::OK();
}

template <typename T>
requires HasSchema<T> Status ReadRecord(const Value& j, T& rec) {
  return ReadFields(j, rec, Schema<T>::Fields());
}

// Parses the text into a document; a syntax error is an InvalidArgument status.
Status ParseDocument(std::string_view text, rapidjson::Document& doc);

// A parsed text that also keeps the text of every number that is not a 64-bit integer as it
// was written, so a decimal read from a JSON number loses no digits.
class ParsedText {
 public:
  ParsedText() = default;
  ParsedText(const ParsedText&) = delete;
  ParsedText& operator=(const ParsedText&) = delete;

  Status Parse(std::string_view text);
  const Value& root() const { return doc_; }
  // The written text of a fractional or oversized number of this document, else nullptr.
  const std::string* NumberText(const Value& v) const;

 private:
  // The first block of the document's memory: the thread's reusable block, or a block of its
  // own while another text of the same thread holds that one. Records decode on every API
  // request, and a fresh pool per parse costs more than the parse itself.
  class FirstBlock {
   public:
    FirstBlock();
    ~FirstBlock();
    FirstBlock(const FirstBlock&) = delete;
    FirstBlock& operator=(const FirstBlock&) = delete;
    char* data() const { return data_; }
    // The values and strings of the document, then the stack it is built on.
    static constexpr size_t kValueBytes = 24 * 1024;
    static constexpr size_t kStackBytes = 8 * 1024;
    static constexpr size_t kSize = kValueBytes + kStackBytes;

   private:
    char* data_;
    bool thread_block_;
  };

  using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                              rapidjson::MemoryPoolAllocator<>>;
  // Room for the building stack of a record of about a hundred fields without growing.
  static constexpr size_t kStackCapacity = 4 * 1024;

  FirstBlock first_block_;
  rapidjson::MemoryPoolAllocator<> pool_{first_block_.data(), FirstBlock::kValueBytes};
  rapidjson::MemoryPoolAllocator<> stack_pool_{first_block_.data() + FirstBlock::kValueBytes,
                                               FirstBlock::kStackBytes};
  Document doc_{&pool_, kStackCapacity, &stack_pool_};
  std::unordered_map<const Value*, std::string> numbers_;
};

// While alive, decimals read on this thread take number texts from `parsed`.
class ExactNumberScope {
 public:
  explicit ExactNumberScope(const ParsedText& parsed);
  ~ExactNumberScope();
  ExactNumberScope(const ExactNumberScope&) = delete;
  ExactNumberScope& operator=(const ExactNumberScope&) = delete;
  // The text of `v` in the innermost scope's document, else nullptr.
  static const std::string* TextOf(const Value& v);

 private:
  const ParsedText* previous_;
};

template <typename T>
requires HasSchema<T> std::string Encode(const T& rec) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  WriteRecord(w, rec);
  return std::string(buf.GetString(), buf.GetSize());
}

// Whether `text` is one JSON value as the decoders accept it; builds nothing.
bool IsWellFormed(std::string_view text);

// Reads over `rec`: keys absent from the text keep their current values.
template <typename T>
requires HasSchema<T> Status DecodeInto(std::string_view text, T& rec) {
  ParsedText parsed;
  KIV_RETURN_IF_ERROR(parsed.Parse(text));
  ExactNumberScope exact(parsed);
  Status s = ReadRecord(parsed.root(), rec);
  return s.ok() ? s : Status::InvalidArgument("json: " + s.message());
}

namespace detail {

// A plain string (no escapes), an integer or a literal as a value that refers to the text,
// without a parse; false for anything else.
bool PlainValue(std::string_view text, Value& out);

// Reads one member's value text through the field's reader.
template <typename T>
Status ReadMemberText(std::string_view text, const FieldSpec<T>& f, T& rec) {
  Value plain;
  if (PlainValue(text, plain)) return f.read(plain, rec);
  ParsedText parsed;
  KIV_RETURN_IF_ERROR(parsed.Parse(text));
  ExactNumberScope exact(parsed);
  return f.read(parsed.root(), rec);
}

}  // namespace detail

// Decodes only the members `fields` names: for readers that need a few fields of large
// records. The other members are skimmed over, not parsed (their Base64 bodies, say, are never
// decoded), so unlike DecodeInto this does not refuse a text whose skipped values are
// malformed.
template <typename T>
Status DecodeFieldsInto(std::string_view text, T& rec, std::span<const FieldSpec<T>> fields) {
  std::vector<MemberText> members;
  members.reserve(64);
  if (!SkimObject(text, members)) {
    ParsedText parsed;
    KIV_RETURN_IF_ERROR(parsed.Parse(text));
    ExactNumberScope exact(parsed);
    Status s = ReadFields(parsed.root(), rec, fields);
    return s.ok() ? s : Status::InvalidArgument("json: " + s.message());
  }
  const size_t n = fields.size();
  size_t next = 0;  // as in ReadFields: keys mostly come in table order
  for (const MemberText& m : members) {
    for (size_t tried = 0, i = next; tried < n; ++tried, i = i + 1 == n ? 0 : i + 1) {
      const FieldSpec<T>& f = fields[i];
      if (f.key != m.key) continue;
      Status s = detail::ReadMemberText(m.value, f, rec);
      if (!s.ok()) return Status::InvalidArgument("json: " + s.Wrap(std::string(m.key)).message());
      next = i + 1 == n ? 0 : i + 1;
      break;
    }
  }
  return Status::OK();
}

template <typename T>
requires HasSchema<T> Result<T> Decode(std::string_view text) {
  T rec{};
  Status s = DecodeInto(text, rec);
  if (!s.ok()) return s;
  return rec;
}

// ---- value codecs ----

template <>
struct ValueCodec<std::string> {
  static void Write(Writer& w, const std::string& v) { w.String(v); }
  static Status Read(const Value& j, std::string& v) {
    if (!j.IsString()) return TypeError("a string", j);
    v.assign(j.GetString(), j.GetStringLength());
    return Status::OK();
  }
};

template <>
struct ValueCodec<bool> {
  static void Write(Writer& w, bool v) { w.Bool(v); }
  static Status Read(const Value& j, bool& v) {
    if (!j.IsBool()) return TypeError("a boolean", j);
    v = j.GetBool();
    return Status::OK();
  }
};

template <std::integral I>
struct ValueCodec<I, std::enable_if_t<!std::is_same_v<I, bool>>> {
  static void Write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.Int64(static_cast<int64_t>(v));
    } else {
      w.Uint64(static_cast<uint64_t>(v));
    }
  }
  static Status Read(const Value& j, I& v) {
    using L = std::numeric_limits<I>;
    if (j.IsInt64()) {
      int64_t x = j.GetInt64();
      if (std::cmp_less(x, L::min()) || std::cmp_greater(x, L::max()))
        return TypeError("a number in range", j);
      v = static_cast<I>(x);
      return Status::OK();
    }
    if (j.IsUint64()) {
      uint64_t x = j.GetUint64();
      if (std::cmp_greater(x, L::max())) return TypeError("a number in range", j);
      v = static_cast<I>(x);
      return Status::OK();
    }
    return TypeError("an integer", j);
  }
};

// Bytes: Base64 text; an empty (but present) list is written as [] and [] or "" read back
// as empty.
template <>
struct ValueCodec<Bytes> {
  static void Write(Writer& w, const Bytes& v);
  static Status Read(const Value& j, Bytes& v);
};

template <>
struct ValueCodec<Decimal> {
  static void Write(Writer& w, const Decimal& v);
  static Status Read(const Value& j, Decimal& v);
};

template <typename V>
struct ValueCodec<std::optional<V>> {
  static void Write(Writer& w, const std::optional<V>& v) {
    if (v) {
      WriteValue(w, *v);
    } else {
      w.Null();
    }
  }
  static Status Read(const Value& j, std::optional<V>& v) {
    if (j.IsNull()) {
      v.reset();
      return Status::OK();
    }
    V inner{};
    KIV_RETURN_IF_ERROR(ReadValue(j, inner));
    v = std::move(inner);
    return Status::OK();
  }
};

template <typename V>
struct ValueCodec<std::vector<V>, std::enable_if_t<!std::is_same_v<V, uint8_t>>> {
  static void Write(Writer& w, const std::vector<V>& v) {
    w.StartArray();
    for (const V& e : v) WriteValue(w, e);
    w.EndArray();
  }
  static Status Read(const Value& j, std::vector<V>& v) {
    if (!j.IsArray()) return TypeError("an array", j);
    v.clear();
    v.reserve(j.Size());
    for (const Value& e : j.GetArray()) {
      V item{};
      Status s = ReadValue(e, item);
      if (!s.ok()) return s.Wrap("[" + std::to_string(v.size()) + "]");
      v.push_back(std::move(item));
    }
    return Status::OK();
  }
};

template <typename T>
struct ValueCodec<T, std::enable_if_t<HasSchema<T>>> {
  static void Write(Writer& w, const T& v) { WriteRecord(w, v); }
  static Status Read(const Value& j, T& v) { return ReadRecord(j, v); }
};

}  // namespace kiv::json

// Declares that a record has a field table (write at global scope, in the record's header).
#define KIV_JSON_SCHEMA(Type)                                      \
  template <>                                                      \
  struct kiv::json::Schema<Type> {                                 \
    static std::span<const ::kiv::json::FieldSpec<Type>> Fields(); \
  }

// Opens the definition of the record's table (in one source file).
#define KIV_JSON_SCHEMA_FIELDS(Type) \
  std::span<const ::kiv::json::FieldSpec<Type>> kiv::json::Schema<Type>::Fields()
