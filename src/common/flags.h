// Command-line options: each takes one text value, written -name value, -name=value,
// --name value or --name=value. Parsing stops at "--" or at the first non-option word.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"

namespace kiv {

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  struct ParseResult {
    Outcome outcome = Outcome::kOk;
    std::string message;  // what went wrong, for kError
  };

  // Registers an option and returns the place its value will be kept.
  // Registering a name twice returns the first registration.
  const std::string* Register(const std::string& name, const std::string& default_value,
                              const std::string& help);

  // Parses args (without the program name). Each option may be parsed only once per set.
  ParseResult Parse(const std::vector<std::string>& args);

  bool parsed() const { return parsed_; }
  // Value of a registered option; "" when the name is unknown.
  std::string Get(const std::string& name) const;
  bool Has(const std::string& name) const { return flags_.count(name) != 0; }

  // Every option with its default and help text, sorted by name, one per two lines.
  std::string Usage() const;

  // The words left after the options.
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  struct Flag {
    std::string default_value;
    std::string help;
    std::unique_ptr<std::string> value;
  };
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  bool parsed_ = false;
};

// The process-wide option set: the entry point and the configuration register into it,
// and it is parsed once from the real command line.
FlagSet& GlobalFlags();
void SetCommandLine(int argc, char** argv);
const std::vector<std::string>& CommandLineArgs();

// Parses the global set once; prints the usage and exits with status 0 for -h/-help,
// or the error and the usage with status 2 for a bad command line.
void ParseGlobalFlagsOrExit();

}  // namespace kiv
