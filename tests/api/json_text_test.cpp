// Answers written in place inside their envelope, into the thread's reused buffer.
#include <gtest/gtest.h>

#include <string>

#include "api/respond/respond.h"
#include "api/routes/views.h"

namespace kiv::api::routes {
namespace {

std::string Written(std::string_view s) {
  JsonText j{JsonText::AsSuccessData{}};
  j.String(s);
  return j.TakeSuccess().body();
}

TEST(JsonTextTest, SuccessDataMatchesTheEnvelopeOfPlainText) {
  for (const std::string& s : {std::string(), std::string("a\"b"), std::string(300000, 'x')}) {
    JsonText plain;
    plain.String(s);
    EXPECT_EQ(Written(s), respond::SuccessJson(plain.Take()).body());
  }
  // After a large answer gave its buffer back, the next one starts clean.
  EXPECT_EQ(Written("small"), R"({"code":1,"message":"ok","data":"small"})");
}

TEST(JsonTextTest, TextsAliveTogetherStayApart) {
  JsonText outer{JsonText::AsSuccessData{}};
  outer.w().StartArray();
  {
    JsonText inner;  // while `outer` holds the thread's buffer
    inner.w().StartObject();
    inner.Key("k");
    inner.String("v");
    inner.w().EndObject();
    EXPECT_EQ(inner.Take(), R"({"k":"v"})");
  }
  outer.w().Int(7);
  outer.w().EndArray();
  EXPECT_EQ(outer.TakeSuccess().body(), R"({"code":1,"message":"ok","data":[7]})");
}

}  // namespace
}  // namespace kiv::api::routes
