// The SOAP form of UPnP control actions: the request envelope and SOAPAction header, and the
// answer's output arguments or its UPnP error (code and description, e.g. 718
// ConflictInMappingEntry).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace kiv::p2p {

using SoapArgs = std::vector<std::pair<std::string, std::string>>;

inline constexpr size_t kMaxSoapAnswerBytes = 16 * 1024;

std::string SoapRequestBody(std::string_view service_type, std::string_view action,
                            const SoapArgs& args);
// The header's value, quotes included.
std::string SoapActionHeader(std::string_view service_type, std::string_view action);

// The answer to `action` with HTTP status `http_status`: its output arguments by name, or an
// error naming the action and the device's UPnP error.
Result<std::map<std::string, std::string>> ParseSoapAnswer(std::string_view action,
                                                            unsigned http_status,
                                                            std::string_view body);

}  // namespace kiv::p2p
