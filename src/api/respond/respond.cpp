/*
 * Builds the API's JSON envelope {"code","message","data"}: ApiResponse gathers the three parts,
 * ToJson writes them with a rapidjson writer, and ToResponse wraps the text as a JSON HTTP answer.
 * Each success and fixed failure shapes one ApiResponse, and SuccessOpening derives the envelope's
 * prefix from ToJson so that hand-written answers match it.
 */
#include "api/respond/respond.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include "common/json_codec.h"

namespace kiv::api::respond {
namespace {

// Data defaults to the JSON text null, which is not empty, so every fixed answer takes ToJson's
// appending path.
Response Fixed(int code, std::string_view message, std::string_view data_json = "null",
               int http_status = 200) {
  ApiResponse r;
  r.code = code;
  r.message = std::string(message);
  r.data_json = std::string(data_json);
  return r.ToResponse(http_status);
}

}  // namespace

std::string ApiResponse::ToJson() const {
  rapidjson::StringBuffer buf;
  json::Writer w(buf);
  w.StartObject();
  w.Key("code");
  w.Int(code);
  w.Key("message");
  w.String(message);
  // The object is still open here, so the buffer ends after the message value; the data key, the
  // text and the closing brace are added by hand. No data and an empty data_json fall through and
  // write null.
  if (!data && !data_json.empty()) {
    // Appended as it is: the writer's RawValue copies byte by byte, which shows on large PINs.
    constexpr std::string_view kDataKey = R"(,"data":)";
    std::string out;
    // The extra byte is for the closing brace.
    out.reserve(buf.GetSize() + kDataKey.size() + data_json.size() + 1);
    out.append(buf.GetString(), buf.GetSize()).append(kDataKey).append(data_json).push_back('}');
    return out;
  }
  w.Key("data");
  if (data) {
    data->Accept(w);
  } else {
    w.Null();
  }
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

Response ApiResponse::ToResponse(int http_status) const {
  return Response::JsonText(ToJson(), http_status);
}

Response Success(const rapidjson::Value& data) {
  ApiResponse r;
  r.data = &data;
  return r.ToResponse();
}

Response SuccessJson(std::string data_json) {
  ApiResponse r;
  r.data_json = std::move(data_json);
  return r.ToResponse();
}

std::string_view SuccessOpening() {
  // Taken from the envelope itself, so both ways of answering agree byte for byte.
  static const std::string opening = [] {
    ApiResponse r;
    r.data_json = "0";
    std::string text = r.ToJson();
    // With the default code 1 and message ok, data 0 makes the text end in :0}; dropping those two
    // characters leaves the prefix ending at the colon after the data key.
    return text.substr(0, text.size() - 2);
  }();
  return opening;
}

Response SuccessText(std::string json) {
  return Response::JsonText(std::move(json));
}

Response ParameterError() {
  return Fixed(404, "Parameter error.");
}
Response ServiceException() {
  return Fixed(404, "service exception.");
}
Response NoData() {
  return Fixed(100, "no data found.", "[]");
}
Response NoPin(int http_status) {
  return Fixed(100, "no pin found.", "null", http_status);
}
Response NoChild() {
  return Fixed(100, "no child found.");
}
Response NoNode() {
  return Fixed(100, "no node found.");
}
Response NoResult() {
  return Fixed(100, "no result found.");
}
Response EmptyAddress() {
  return Fixed(100, "address is empty.");
}

}  // namespace kiv::api::respond
