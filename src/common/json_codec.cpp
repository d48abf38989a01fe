#include "common/json_codec.h"

#include <rapidjson/error/en.h>

#include "common/base64.h"

namespace kiv::json {
namespace {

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

}  // namespace

Status TypeError(const char* expected, const Value& got) {
  return Status::InvalidArgument(std::string("expected ") + expected + ", got " + KindName(got));
}

Status ParseDocument(std::string_view text, rapidjson::Document& doc) {
  // Iterative parsing: nesting depth from a peer cannot exhaust the stack.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text.data(),
                                                                                 text.size());
  if (doc.HasParseError()) {
    return Status::InvalidArgument(
        "json: " + std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
        std::to_string(doc.GetErrorOffset()));
  }
  return Status::OK();
}

void ValueCodec<Bytes>::Write(Writer& w, const Bytes& v) {
  if (v.empty()) {
    w.StartArray();
    w.EndArray();
    return;
  }
  std::string text = Base64Encode(v);
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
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
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

Status ValueCodec<Decimal>::Read(const Value& j, Decimal& v) {
  Result<Decimal> d = Status::Error("unset");
  if (j.IsString()) {
    d = Decimal::Parse(std::string_view(j.GetString(), j.GetStringLength()));
  } else if (j.IsInt64()) {
    d = Decimal(j.GetInt64());
  } else if (j.IsUint64()) {
    d = Decimal(mpz_class(std::to_string(j.GetUint64())), 0);
  } else if (j.IsNumber()) {
    // A fractional JSON number arrives as the nearest double; its shortest text is the
    // number as written for every value of up to 15 significant digits.
    d = Decimal::FromDouble(j.GetDouble());
  } else {
    return TypeError("a decimal string or number", j);
  }
  if (!d.ok()) return d.status();
  v = std::move(d).value();
  return Status::OK();
}

}  // namespace kiv::json
