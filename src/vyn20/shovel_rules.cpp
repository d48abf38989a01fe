/*
 * Decides which of a mint's candidate PINs satisfy a shovel rule. Each check builds a predicate
 * and hands it to Walk, which takes the first unused candidates that pass until the required count
 * is reached. PathParse turns a path rule into one of three forms: a plain prefix, a /follow
 * content match, or a JSON member comparison. For the member comparison, RenderMemberValue turns
 * the member into text.
 */
#include "vyn20/shovel_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "common/strings.h"
#include "common/zorbit_hash.h"

namespace kiv::vyn20 {
namespace {

using Match = std::function<bool(const pin::PinInscription&)>;

// Candidates are taken in the order given and ids already in used are skipped. With count 2 and
// candidates A (used), B (passes), C (fails), D (passes), the result is B, D and satisfied. A
// count of zero or less is satisfied at once with no ids.
RuleMatch Walk(const UsedShovels& used, const Candidates& c, int64_t count, const Match& match) {
  RuleMatch out;
  for (const pin::PinInscription& p : c) {
    if (static_cast<int64_t>(out.ids.size()) >= count) break;
    if (used.count(p.Id)) continue;
    if (match(p)) out.ids.push_back(p.Id);
  }
  out.satisfied = static_cast<int64_t>(out.ids.size()) >= count;
  return out;
}

std::string ContentOf(const pin::PinInscription& p) {
  const Bytes& b = pin::BytesOf(p.ContentBody);
  return std::string(b.begin(), b.end());
}

// The shortest decimal form of the number, with an exponent below 1e-4 and from 1e21 on.
std::string NumberText(double d) {
  char sci[64];
  // Scientific form with no precision gives the shortest text that reads back as d. For 15 it
  // gives 1.5e+01 with exponent 1, which then prints in fixed form as 15; 1e-05 has exponent -5
  // and keeps the exponent form.
  auto r = std::to_chars(sci, sci + sizeof(sci), d, std::chars_format::scientific);
  std::string s(sci, r.ptr);
  const size_t e = s.find('e');
  const int exp = std::stoi(s.substr(e + 1));
  if (exp < -4 || exp >= 21) {
    std::string mant = s.substr(0, e);
    std::string digits = std::to_string(exp < 0 ? -exp : exp);
    if (digits.size() < 2) digits = "0" + digits;
    return mant + "e" + (exp < 0 ? "-" : "+") + digits;
  }
  char fixed[400];
  auto f = std::to_chars(fixed, fixed + sizeof(fixed), d, std::chars_format::fixed);
  return std::string(fixed, f.ptr);
}

bool MemberMatches(const pin::PinInscription& p, const PathPattern& pat, bool contains) {
  if (p.Path != pat.path) return false;
  rapidjson::Document doc;
  // Content that is not a JSON object never matches; the key is looked up by its exact name.
  if (!json::ParseDocument(ContentOf(p), doc).ok() || !doc.IsObject()) return false;
  auto m = doc.FindMember(pat.key.c_str());
  if (m == doc.MemberEnd()) return false;
  const std::string text = RenderMemberValue(m->value);
  return contains ? text.find(pat.value) != std::string::npos : text == pat.value;
}

}  // namespace

PathPattern PathParse(const std::string& pattern) {
  // For "/info/name['name'='bob']" the path is "/info/name" and the bracket is "['name'='bob']",
  // which the second pattern splits into key name, op = and value bob. A bracket with no operator,
  // as in "/follow['abc']", leaves key, op and value empty.
  static const RE2 whole(R"(^([^[]+)(\['.*'\])$)");
  static const RE2 bracket(R"(\['([^']+)'(?:\s*(=|#=)\s*)'([^']+)'\])");
  PathPattern out;
  if (!RE2::FullMatch(pattern, whole, &out.path, &out.bracket)) {
    out.path = pattern;
    return out;
  }
  (void)RE2::PartialMatch(out.bracket, bracket, &out.key, &out.op, &out.value);
  return out;
}

std::string RenderMemberValue(const json::Value& v) {
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  // Every number goes through double, so 15 and 15.0 both render as number(15).
  if (v.IsNumber()) return "number(" + NumberText(v.GetDouble()) + ")";
  if (v.IsBool()) return v.GetBool() ? "bool(true)" : "bool(false)";
  if (v.IsNull()) return "nil(nil)";
  if (v.IsArray()) {
    std::vector<std::string> parts;
    for (const auto& e : v.GetArray()) parts.push_back(RenderMemberValue(e));
    return "[" + Join(parts, " ") + "]";
  }
  std::vector<std::pair<std::string, std::string>> members;
  for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m)
    members.emplace_back(std::string(m->name.GetString(), m->name.GetStringLength()),
                         RenderMemberValue(m->value));
  // Sorting by key makes the text independent of the order of members in the content.
  std::sort(members.begin(), members.end());
  std::vector<std::string> parts;
  for (const auto& [k, val] : members) parts.push_back(k + ":" + val);
  return "map[" + Join(parts, " ") + "]";
}

RuleMatch levelCheck(const UsedShovels& used, const Candidates& c, int64_t count, int64_t lv) {
  return Walk(used, c, count, [lv](const pin::PinInscription& p) {
    int64_t zeros = 0;
    while (zeros < static_cast<int64_t>(p.Pop.size()) && p.Pop[zeros] == '0') ++zeros;
    return zeros >= lv;
  });
}

RuleMatch creatorCheck(const UsedShovels& used, const Candidates& c, int64_t count,
                       const std::string& creator) {
  return Walk(used, c, count, [&creator](const pin::PinInscription& p) {
    return GetZorbitByAddress(p.CreateAddress) == creator;
  });
}

RuleMatch pathCheck(const UsedShovels& used, const Candidates& c, int64_t count,
                    const std::string& pattern) {
  const PathPattern pat = PathParse(pattern);
  if (pat.bracket.empty()) {
    std::string prefix = pattern;
    std::vector<std::string> segments = Split(pattern, "/");
    // "*" alone has no two characters to drop; it then asks for any path.
    if (!segments.empty() && segments.back() == "*")
      prefix = prefix.size() >= 2 ? prefix.substr(0, prefix.size() - 2) : "";
    return Walk(used, c, count,
                [&prefix](const pin::PinInscription& p) { return p.Path.rfind(prefix, 0) == 0; });
  }
  // A bracket with no key counts only for /follow, with the [' and '] stripped, so
  // "/follow['abc']" needs content that is exactly abc; any other path returns an empty,
  // unsatisfied match.
  if (pat.key.empty()) {
    if (pat.path != "/follow" || pat.bracket.size() < 4) return {};
    const std::string text = pat.bracket.substr(2, pat.bracket.size() - 4);
    return Walk(used, c, count,
                [&text](const pin::PinInscription& p) { return ContentOf(p) == text; });
  }
  if (pat.op == "=")
    return Walk(used, c, count,
                [&pat](const pin::PinInscription& p) { return MemberMatches(p, pat, false); });
  if (pat.op == "#=")
    return Walk(used, c, count,
                [&pat](const pin::PinInscription& p) { return MemberMatches(p, pat, true); });
  return {};
}

RuleMatch countCheck(const UsedShovels& used, const Candidates& c, int64_t count) {
  return Walk(used, c, count, [](const pin::PinInscription&) { return true; });
}

}  // namespace kiv::vyn20
