// The small text routines of the browser flow: percent-encoding, the form
// serializer, base64url, the random values and the S256 challenge.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "src/auth/login/pkce.h"
#include "src/auth/urlencode.h"

namespace quorvel::auth {
namespace {

// Has no '=', so the search for foreign characters below also catches padding.
constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Escaping works byte by byte, so the two UTF-8 bytes C3 A9 become %C3%A9. A space becomes %20,
// never '+'.
TEST(Urlencode, KeepsUnreservedAndEscapesEverythingElseInUpperCaseHex) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"http://127.0.0.1:4242/callback", "http%3A%2F%2F127.0.0.1%3A4242%2Fcallback"},
      {"mcp:tools offline_access", "mcp%3Atools%20offline_access"},
      {"a+b*c!", "a%2Bb%2Ac%21"},
      {"\xC3\xA9\x7F", "%C3%A9%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlencode(c.in), c.out) << c.in;
}

// Differs from urlencode in three characters: a space becomes '+', '*' stays, and '~' becomes %7E.
// Names are encoded like values, and pairs keep their given order.
TEST(FormUrlencode, FollowsTheWhatwgSerializer) {
  EXPECT_EQ(form_urlencode({{"grant_type", "authorization_code"},
                            {"redirect_uri", "http://127.0.0.1:1/callback"},
                            {"odd name", "a b*c~d+e&f=g\xC3\xA9"}}),
            "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcallback"
            "&odd+name=a+b*c%7Ed%2Be%26f%3Dg%C3%A9");
  EXPECT_EQ(form_urlencode({}), "");
}

// A parameter without '=' is skipped, so code&code=2 yields 2, and a '#' ends the query. Broken
// escapes stay as text: in %%41 the first '%' lacks two hex digits and is kept, then %41 decodes
// to A. Bytes that are not UTF-8 become U+FFFD.
TEST(QueryParam, DecodesTheFirstMatchingParameter) {
  const struct {
    std::string query;
    std::string name;
    // Keeps state= (an empty value) apart from state (no value).
    std::optional<std::string> value;
  } cases[] = {
      {"code=c&state=S", "code", "c"},
      {"state=S&code=a%2Bb+c", "code", "a+b c"},
      {"code=first&code=second", "code", "first"},
      {"xcode=1&code=2", "code", "2"},
      {"code&code=2", "code", "2"},
      {"Code=1", "code", std::nullopt},
      {"state=", "state", ""},
      {"state", "state", std::nullopt},
      {"", "state", std::nullopt},
      {"&&state=S&&", "state", "S"},
      {"code=abc#frag&state=S", "code", "abc"},
      {"state=S#x", "state", "S"},
      {"code=50%", "code", "50%"},
      {"code=%4", "code", "%4"},
      {"code=%zz1", "code", "%zz1"},
      {"code=%%41", "code", "%A"},
      {"code=%c3%A9", "code", "\xC3\xA9"},
      {"code=%FF", "code", "\xEF\xBF\xBD"},
      {"code=%00x", "code", std::string("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

// The inputs cover each remainder modulo three, where padding would appear; the last one yields
// only the two characters that differ from plain base64.
TEST(Base64Url, MatchesTheStandardVectorsWithoutPadding) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "-_-_"}};
  for (const auto& c : cases) EXPECT_EQ(base64url(c.in), c.out) << c.in;
}

// The digest is taken over the verifier's text as it stands, not over the bytes it encodes.
TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // The example of the PKCE standard.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomValuesHaveTheirLengthsAlphabetAndDiffer) {
  // Shared by both lengths, so all 100 values must differ.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    // Six bits go into each character: 48 bytes fill exactly 64, and 16 bytes (128 bits) need 22.
    for (const auto& [bytes, chars] : {std::pair{48u, 64u}, std::pair{16u, 22u}}) {
      const auto value = random_b64url(bytes);
      ASSERT_TRUE(value.ok());
      EXPECT_EQ(value->size(), chars);
      EXPECT_EQ(value->find_first_not_of(kBase64UrlAlphabet), std::string::npos) << *value;
      EXPECT_TRUE(seen.insert(*value).second) << "repeated " << *value;
      // The values travel in URLs and forms unchanged.
      EXPECT_EQ(urlencode(*value), *value);
    }
  }
  // A 32-byte digest takes 43 characters unpadded, whatever the verifier's length.
  EXPECT_EQ(code_challenge(*random_b64url(48)).size(), 43u);
}

}  // namespace
}  // namespace quorvel::auth
