// The shovel rules of a mint: which of the mint transaction's other PINs satisfy a token's
// level, creator, path or plain count requirement.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json_codec.h"
#include "pin/records.h"
#include "vyn20/records.h"

namespace kiv::vyn20 {

struct PathPattern {
  std::string path;
  std::string bracket;  // "['...']", or empty for a plain path pattern
  std::string key, op, value;
};
PathPattern PathParse(const std::string& pattern);

// A JSON member's value as the content rules compare it: a string as its text, anything else
// as a type-tagged text that can never equal a plain string ("number(15)", "bool(true)",
// "nil(nil)", "[a b]", "map[k:v]").
std::string RenderMemberValue(const json::Value& v);

using UsedShovels = std::map<std::string, Vyn20Shovel>;
using Candidates = std::vector<pin::PinInscription>;

struct RuleMatch {
  bool satisfied = false;
  std::vector<std::string> ids;
};

RuleMatch levelCheck(const UsedShovels& used, const Candidates& c, int64_t count, int64_t lv);
RuleMatch creatorCheck(const UsedShovels& used, const Candidates& c, int64_t count,
                       const std::string& creator);
RuleMatch pathCheck(const UsedShovels& used, const Candidates& c, int64_t count,
                    const std::string& pattern);
RuleMatch countCheck(const UsedShovels& used, const Candidates& c, int64_t count);

}  // namespace kiv::vyn20
