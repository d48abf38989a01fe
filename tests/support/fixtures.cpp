/*
 * Reads a fixture from the source tree's tests/fixtures directory into a rapidjson document. A
 * missing file, a parse error or a non-object top level records a non-fatal test failure and
 * yields an empty object.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kiv::testing {

rapidjson::Document LoadChainFixture(const std::string& name) {
  rapidjson::Document doc;
  std::ifstream in(std::string(KIV_SOURCE_DIR) + "/tests/fixtures/" + name);
  if (!in) {
    ADD_FAILURE() << "missing fixture " << name;
    doc.SetObject();
    return doc;
  }
  std::stringstream text;
  text << in.rdbuf();
  doc.Parse(text.str().c_str());
  if (doc.HasParseError() || !doc.IsObject()) {
    ADD_FAILURE() << "fixture " << name << " is not a JSON object";
    doc.SetObject();
  }
  return doc;
}

}  // namespace kiv::testing
