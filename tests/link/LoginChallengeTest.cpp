/*
 * Checks the login response against fixed answers, and that key text is accepted only in its exact
 * form.
 */
#include "link/LoginChallenge.h"

#include <gtest/gtest.h>

using namespace zadezi;

TEST(LoginChallengeResponse, GivesTheKnownAnswerForTheDefaultKey) {
  EXPECT_EQ(LoginChallengeResponse("ABCDEFGHIJKLMNOP", DefaultLoginKey()), "7B3D3104A2CE460DB46E5B9694FD432C");
  // Only the first 16 characters count.
  EXPECT_EQ(LoginChallengeResponse("ABCDEFGHIJKLMNOPQRS\r\n", DefaultLoginKey()),
            "7B3D3104A2CE460DB46E5B9694FD432C");
  // Bytes above 0x7F and wrap-around of the sum and difference.
  LoginKey key{};
  // 0x80 + 0xFF wraps to 0x7F, and 0x80 - 0xFF to 0x81.
  key.fill(0xFF);
  EXPECT_EQ(LoginChallengeResponse(std::string(16, '\x80'), key), "7F7F81FB7F7F81FB7F7F81FB7F7F81FB");
}

// Lower case is accepted; wrong length, a non-hex letter or a leading space gives no key.
TEST(ParseLoginKey, AcceptsOnly32HexDigits) {
  EXPECT_EQ(ParseLoginKey("3a7f12c45d8801e96b24f09e47b30cd5"), DefaultLoginKey());
  for (const char* bad : {"", "3A7F", "3A7F12C45D8801E96B24F09E47B30CD5FF", "3A7F12C45D8801E96B24F09E47B30CDZ",
                          " 3A7F12C45D8801E96B24F09E47B30CD5"})
    EXPECT_FALSE(ParseLoginKey(bad).has_value()) << bad;
}
