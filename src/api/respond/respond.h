// The JSON envelope of the API's answers, {"code", "message", "data"}, and its fixed failures.
// Answers go out with HTTP 200 whatever their code, unless a caller asks for another status.
#pragma once

#include <string>
#include <string_view>

#include <rapidjson/fwd.h>

#include "api/http.h"

namespace kiv::api::respond {

struct ApiResponse {
  int code = 1;
  std::string message = "ok";
  // The data value; nullptr writes null.
  const rapidjson::Value* data = nullptr;
  // Or data already written as JSON text (used when not empty and `data` is nullptr).
  std::string data_json;

  std::string ToJson() const;
  Response ToResponse(int http_status = 200) const;
};

// code 1, message "ok".
Response Success(const rapidjson::Value& data);
Response SuccessJson(std::string data_json);

// A successful answer's text is SuccessOpening(), the data, and kSuccessClosing; SuccessText
// answers such a text written whole by the caller.
std::string_view SuccessOpening();
constexpr char kSuccessClosing = '}';
Response SuccessText(std::string json);

// The fixed failures: code, message and data as listed beside each.
Response ParameterError();              // 404 "Parameter error." null
Response ServiceException();            // 404 "service exception." null
Response NoData();                      // 100 "no data found." []
Response NoPin(int http_status = 200);  // 100 "no pin found." null
Response NoChild();                     // 100 "no child found." null
Response NoNode();                      // 100 "no node found." null
Response NoResult();                    // 100 "no result found." null
Response EmptyAddress();                // 100 "address is empty." null

}  // namespace kiv::api::respond
