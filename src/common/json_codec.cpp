/*
 * JSON reading and writing over RapidJSON, with care for numbers. ParsedText::Parse reads every
 * number as raw text and builds the document through NumberKeepingHandler. It then maps each
 * double in the document back to its original text. ExactNumberScope publishes that map to the
 * current thread, so ValueCodec<Decimal>::Read can rebuild a fraction digit for digit. PlainValue
 * handles scalar texts without a parse, and each thread lends out one reusable first block for
 * parsed documents.
 */
#include "common/json_codec.h"

#include <charconv>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "common/base64.h"

namespace kiv::json {
namespace {

// Iterative parsing: nesting depth from a peer cannot exhaust the stack.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

const char* KindName(const Value& j) {
  switch (j.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "boolean";
    case rapidjson::kObjectType:
      return "object";
    case rapidjson::kArrayType:
      return "array";
    case rapidjson::kStringType:
      return "string";
    case rapidjson::kNumberType:
      return "number";
  }
  return "value";
}

Status ParseError(rapidjson::ParseErrorCode code, size_t offset) {
  return Status::InvalidArgument("json: " + std::string(rapidjson::GetParseError_En(code)) +
                                 " at offset " + std::to_string(offset));
}

// Builds the document from reader events and turns number texts into values itself: 64-bit
// integers as integers, anything else as the nearest double with its text kept aside.
template <typename Doc>
class NumberKeepingHandler {
 public:
  NumberKeepingHandler(Doc& doc, std::vector<std::string>& texts) : doc_(doc), texts_(texts) {}

  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned u) { return doc_.Uint(u); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t u) { return doc_.Uint64(u); }
  bool Double(double d) { return doc_.Double(d); }
  // The raw-number flag routes every number here. "12" becomes an Int64 and "18446744073709551615"
  // a Uint64. "1.10", or an integer too large for 64 bits, becomes the nearest double with its
  // text kept.
  bool RawNumber(const char* str, rapidjson::SizeType len, bool) {
    std::string text(str, len);
    if (text.find_first_of(".eE") == std::string::npos) {
      if (Result<int64_t> i = ParseInt64(text); i.ok()) return doc_.Int64(*i);
      if (Result<uint64_t> u = ParseUint64(text); u.ok()) return doc_.Uint64(*u);
    }
    const double d = std::strtod(text.c_str(), nullptr);
    // Texts are pushed in reading order, and only this method adds doubles, so Parse can pair them
    // with the doubles by position.
    texts_.push_back(std::move(text));
    return doc_.Double(d);
  }
  bool String(const char* str, rapidjson::SizeType len, bool copy) {
    return doc_.String(str, len, copy);
  }
  bool Key(const char* str, rapidjson::SizeType len, bool copy) { return doc_.Key(str, len, copy); }
  bool StartObject() { return doc_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) { return doc_.EndObject(n); }
  bool StartArray() { return doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return doc_.EndArray(n); }

 private:
  Doc& doc_;
  std::vector<std::string>& texts_;
};

// Null when no ExactNumberScope is alive on this thread; TextOf then finds no text.
thread_local const ParsedText* t_exact_numbers = nullptr;

// Each thread's reusable first block of a parsed document, and whether a text holds it.
struct ThreadBlock {
  std::unique_ptr<char[]> data;
  bool held = false;
};
thread_local ThreadBlock t_block;

}  // namespace

Status TypeError(const char* expected, const Value& got) {
  return Status::InvalidArgument(std::string("expected ") + expected + ", got " + KindName(got));
}

// False only means a full parse is needed, not that the text is invalid. A string result points
// into text without being copied, so text must outlive out.
bool detail::PlainValue(std::string_view text, Value& out) {
  if (text.empty()) return false;
  const char c = text.front();
  if (c == '"') {
    if (text.size() < 2 || text.back() != '"') return false;
    const std::string_view inner = text.substr(1, text.size() - 2);
    // Escapes, and control bytes the parser would refuse, take the parse.
    for (char ch : inner) {
      if (ch == '\\' || static_cast<unsigned char>(ch) < 0x20) return false;
    }
    out.SetString(rapidjson::StringRef(inner.data(), inner.size()));
    return true;
  }
  if (text == "true" || text == "false") {
    out.SetBool(text == "true");
    return true;
  }
  if (text == "null") {
    out.SetNull();
    return true;
  }
  // Integers without a leading zero; fractions, exponents and anything odd take the parse,
  // which also keeps the text of a number too large for 64 bits.
  const std::string_view digits = c == '-' ? text.substr(1) : text;
  // A bare "-", or a leading zero as in "007", is left to the parser.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  const char* const end = text.data() + text.size();
  if (c == '-') {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end) return false;
    out.SetInt64(v);
    return true;
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end) return false;
  out.SetUint64(v);
  return true;
}

// Validates without building a document; with numbers kept as text, no number conversion is done
// either.
bool IsWellFormed(std::string_view text) {
  rapidjson::MemoryStream ms(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(ms);
  rapidjson::BaseReaderHandler<> ignore;
  rapidjson::Reader reader;
  return !reader.Parse<kParseFlags | rapidjson::kParseNumbersAsStringsFlag>(in, ignore).IsError();
}

Status ParseDocument(std::string_view text, rapidjson::Document& doc) {
  doc.Parse<kParseFlags>(text.data(), text.size());
  if (doc.HasParseError()) return ParseError(doc.GetParseError(), doc.GetErrorOffset());
  return Status::OK();
}

// The first FirstBlock alive on a thread borrows the thread's block, which is allocated once and
// then reused. Another one alive at the same time, such as a nested parse, allocates its own.
ParsedText::FirstBlock::FirstBlock() : thread_block_(!t_block.held) {
  if (thread_block_) {
    if (!t_block.data) t_block.data = std::make_unique<char[]>(kSize);
    t_block.held = true;
    data_ = t_block.data.get();
  } else {
    data_ = new char[kSize];
  }
}

// Clearing held lends the thread's block to the next parse; only a privately allocated block is
// freed.
ParsedText::FirstBlock::~FirstBlock() {
  if (thread_block_) {
    t_block.held = false;
  } else {
    delete[] data_;
  }
}

Status ParsedText::Parse(std::string_view text) {
  std::vector<std::string> texts;
  rapidjson::ParseResult result;
  auto generate = [&](Document& doc) {
    rapidjson::MemoryStream ms(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(ms);
    NumberKeepingHandler<Document> handler(doc, texts);
    // The reader's scratch stack comes from the document's pool as well.
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>>
        reader(&pool_);
    result = reader.Parse<kParseFlags | rapidjson::kParseNumbersAsStringsFlag>(in, handler);
    return !result.IsError();
  };
  doc_.Populate(generate);
  // Cleared even on error, because the old keys point at values of the document that was just
  // replaced.
  numbers_.clear();
  if (result.IsError()) return ParseError(result.Code(), result.Offset());
  // The doubles stand in the document in the order their texts were read: pair them up in a
  // pre-order walk, with an explicit stack as the nesting may be deep.
  size_t next = 0;
  std::vector<const Value*> stack = {&doc_};
  // Children are pushed in reverse so they pop in text order: [1.5, {"a": 2.5}] visits 1.5 and
  // then 2.5, matching the texts. The walk stops once every text has been paired.
  while (!stack.empty() && next < texts.size()) {
    const Value* v = stack.back();
    stack.pop_back();
    if (v->IsDouble()) {
      numbers_.emplace(v, std::move(texts[next++]));
    } else if (v->IsArray()) {
      for (auto it = v->End(); it != v->Begin();) stack.push_back(--it);
    } else if (v->IsObject()) {
      for (auto it = v->MemberEnd(); it != v->MemberBegin();) stack.push_back(&(--it)->value);
    }
  }
  return Status::OK();
}

const std::string* ParsedText::NumberText(const Value& v) const {
  auto it = numbers_.find(&v);
  return it == numbers_.end() ? nullptr : &it->second;
}

// The previous scope is saved so that scopes nest and the inner one restores the outer when it
// ends.
ExactNumberScope::ExactNumberScope(const ParsedText& parsed) : previous_(t_exact_numbers) {
  t_exact_numbers = &parsed;
}

ExactNumberScope::~ExactNumberScope() {
  t_exact_numbers = previous_;
}

const std::string* ExactNumberScope::TextOf(const Value& v) {
  return t_exact_numbers == nullptr ? nullptr : t_exact_numbers->NumberText(v);
}

void ValueCodec<Bytes>::Write(Writer& w, const Bytes& v) {
  // An empty value is written as [] rather than an empty string; Read accepts either form.
  if (v.empty()) {
    w.StartArray();
    w.EndArray();
    return;
  }
  w.Base64String(v.data(), v.size());
}

Status ValueCodec<Bytes>::Read(const Value& j, Bytes& v) {
  if (j.IsString()) {
    Result<Bytes> b = Base64Decode(std::string_view(j.GetString(), j.GetStringLength()));
    if (!b.ok()) return b.status();
    v = std::move(b).value();
    return Status::OK();
  }
  if (j.IsArray()) {  // a list of byte values, as an empty list is written
    Bytes out;
    out.reserve(j.Size());
    for (const Value& e : j.GetArray()) {
      // Each element must be an integer from 0 to 255.
      if (!e.IsUint() || e.GetUint() > 255) return TypeError("a byte value", e);
      out.push_back(static_cast<uint8_t>(e.GetUint()));
    }
    v = std::move(out);
    return Status::OK();
  }
  return TypeError("a base64 string", j);
}

void ValueCodec<Decimal>::Write(Writer& w, const Decimal& v) {
  std::string text = v.String();
  w.String(text);
}

Status ValueCodec<Decimal>::Read(const Value& j, Decimal& v) {
  // Result needs an initial value; every branch below either replaces it or returns.
  Result<Decimal> d = Status::Error("unset");
  if (j.IsString()) {
    d = Decimal::Parse(std::string_view(j.GetString(), j.GetStringLength()));
  } else if (j.IsInt64()) {
    d = Decimal(j.GetInt64());
  } else if (j.IsUint64()) {
    d = Decimal(j.GetUint64());
  } else if (const std::string* text = ExactNumberScope::TextOf(j)) {
    d = Decimal::Parse(*text);  // a fractional or oversized number, digit for digit
  } else if (j.IsNumber()) {
    // From a document parsed elsewhere: the double's shortest text.
    d = Decimal::FromDouble(j.GetDouble());
  } else {
    return TypeError("a decimal string or number", j);
  }
  if (!d.ok()) return d.status();
  v = std::move(d).value();
  return Status::OK();
}

}  // namespace kiv::json
