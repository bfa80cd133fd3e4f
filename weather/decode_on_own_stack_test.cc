// Tests of decoding on a thread of its own.
// SPDX-License-Identifier: MIT
#include "weather/decode_on_own_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace weather {
namespace {

TEST(DecodeOnOwnStack, AReplyAsDeepAsTheLimitIsDecoded) {
  // 10,000 levels with the outer object: the deepest reply decoded, deeper
  // than the main thread's stack may hold.
  const std::string deep = R"({"name":"Deep","x":)" + std::string(9999, '[') +
                           std::string(9999, ']') + "}";
  WeatherAPI record;
  EXPECT_TRUE(decodeOnOwnStack(deep, record).wellFormed);
  EXPECT_EQ(record.Name, "Deep");
}

TEST(DecodeOnOwnStack, ADeeperReplyIsNotWellFormed) {
  const std::string deeper = R"({"name":"Deep","x":)" +
                             std::string(10000, '[') + std::string(10000, ']') +
                             "}";
  WeatherAPI record;
  EXPECT_FALSE(decodeOnOwnStack(deeper, record).wellFormed);
  EXPECT_EQ(record.Name, "");
}

}  // namespace
}  // namespace weather
