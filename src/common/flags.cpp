/*
 * Option registry with a process-wide instance. SetCommandLine stores argv without the program
 * name. ParseGlobalFlagsOrExit parses GlobalFlags from those stored words on its first call only.
 * So SetCommandLine must come first, and an option registered after that parse keeps its default.
 */
#include "common/flags.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kiv {

// The value lives in its own heap string, so the returned pointer stays valid while the Flag is
// moved into the map.
const std::string* FlagSet::Register(const std::string& name, const std::string& default_value,
                                     const std::string& help) {
  auto it = flags_.find(name);
  if (it != flags_.end()) return it->second.value.get();
  Flag f{default_value, help, std::make_unique<std::string>(default_value)};
  const std::string* out = f.value.get();
  flags_.emplace(name, std::move(f));
  return out;
}

// Given ["--port=8080", "-v", "x", "run", "a"], this sets port to "8080" and v to "x", and leaves
// rest as ["run", "a"].
FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", or any word not starting with a dash, ends the options and is kept in rest with
    // everything after it.
    if (arg.size() < 2 || arg[0] != '-') {
      rest_.assign(args.begin() + static_cast<long>(i), args.end());
      return {};
    }
    std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty()) {  // "--" ends the options
      rest_.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      return {};
    }
    // Three leading dashes ("---x") or an empty name ("-=x") are syntax errors.
    if (body[0] == '-' || body[0] == '=') return {Outcome::kError, "bad flag syntax: " + arg};
    std::string name = body, value;
    bool has_value = false;
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // -h and -help ask for the usage only when no option of that name has been registered.
      if (name == "h" || name == "help") return {Outcome::kHelp, ""};
      return {Outcome::kError, "flag provided but not defined: -" + name};
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return {Outcome::kError, "flag needs an argument: -" + name};
      // The next word is taken as the value even if it starts with a dash: "-name -x" sets name to
      // "-x".
      value = args[++i];
    }
    *it->second.value = value;
  }
  rest_.clear();
  return {};
}

std::string FlagSet::Get(const std::string& name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? std::string() : *it->second.value;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of kiv:\n";
  for (const auto& [name, f] : flags_) {
    out += "  -" + name + " string\n    \t" + f.help;
    if (!f.default_value.empty()) out += " (default \"" + f.default_value + "\")";
    out += "\n";
  }
  return out;
}

namespace {
std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

FlagSet& GlobalFlags() {
  static FlagSet set;
  return set;
}

void SetCommandLine(int argc, char** argv) {
  Args().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const std::vector<std::string>& CommandLineArgs() { return Args(); }

void ParseGlobalFlagsOrExit() {
  // The lock makes concurrent first calls parse only once; later calls return at the parsed()
  // check.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  FlagSet& set = GlobalFlags();
  if (set.parsed()) return;
  FlagSet::ParseResult r = set.Parse(Args());
  switch (r.outcome) {
    case FlagSet::Outcome::kOk:
      return;
    case FlagSet::Outcome::kHelp:
      std::fputs(set.Usage().c_str(), stdout);
      std::exit(0);
    case FlagSet::Outcome::kError:
      std::fprintf(stderr, "%s\n%s", r.message.c_str(), set.Usage().c_str());
      std::exit(2);
  }
}

}  // namespace kiv
