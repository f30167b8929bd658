/*
 * Checks the cipher against fixed texts, by round trips and with damaged input, and then where its
 * key comes from. The cipher tests use one shared object with the default key, so their results do
 * not depend on the machine's settings. The key tests change environment variables, which belong
 * to the whole process, and therefore run in a fixture that puts them back.
 */
#include "shared/transfer_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "shared/cipher_key.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

const TransferCipher kDefault{kDefaultCipherKeyText};

TEST(TransferCipher, KnownCipherTexts) {
  // Computed by hand from the byte rule with the default key.
  EXPECT_EQ(kDefault.Encipher(u"ab"), u"126d166c");
  EXPECT_EQ(kDefault.Encipher(u"Provider=SQLite"),
            u"216d066c506a1e750f724565146815751e71357226212c6f4a6e026d4720");
  // Both bytes of each unit matter here: the first character is U+65E5, enciphered as E5 and then
  // 65.
  EXPECT_EQ(kDefault.Encipher(u"日本"), u"960a5805");
  EXPECT_EQ(kDefault.Decipher(u"126d166c"), u"ab");
  EXPECT_EQ(kDefault.Decipher(u"960a5805"), u"日本");
}

TEST(TransferCipher, KeyRepeatsEveryKeyLengthBytes) {
  // 16 units are 32 bytes: bytes 30 and 31 use key bytes 0 and 1 again.
  const std::u16string cipher = kDefault.Encipher(std::u16string(16, u'a'));
  EXPECT_EQ(cipher, u"126d176c426a0b750772426510680475427103721621036f426e156d4320126d");
  // Digits 60 to 63 belong to unit 15 (4 × 15). It is the same letter as unit 0 and meets the same
  // key bytes, so the two groups are equal.
  EXPECT_EQ(cipher.substr(0, 4), cipher.substr(60, 4));
}

TEST(TransferCipher, EmptyAndShortTexts) {
  EXPECT_EQ(kDefault.Encipher(u""), u"");
  // Fewer than four digits hold no whole group, so nothing is decoded.
  for (const char16_t* shortText : {u"", u"1", u"12", u"126"}) {
    EXPECT_EQ(kDefault.Decipher(shortText), u"");
  }
}

TEST(TransferCipher, RoundTripsAnyText) {
  // The FFFF units make every byte wrap from FF to 00 and back. The last text sets FF beside 00
  // and 01, where a carry from one byte into the other would show.
  const std::u16string texts[] = {
      u"x", u"user:password:127.0.0.1:21:", u"日本語のテキスト", u"\U0001F600 emoji",
      std::u16string(1, u'\xD800'),  // lone surrogate survives: units, not characters
      std::u16string(1000, u'\xFFFF'), u"\u00FF\u0100\u01FF"};
  for (const auto& text : texts) {
    const std::u16string cipher = kDefault.Encipher(text);
    // Holds because none of the texts contains a zero unit, which would cut the output short.
    EXPECT_EQ(cipher.size(), text.size() * 4);
    EXPECT_TRUE(std::all_of(cipher.begin(), cipher.end(), [](char16_t c) {
      return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    }));
    EXPECT_EQ(kDefault.Decipher(cipher), text);
  }
}

TEST(TransferCipher, DecipherIsLenient) {
  const std::u16string cipher = kDefault.Encipher(u"Hello");
  std::u16string upper = cipher;
  // Changes only the digits a to f; both cases must decode alike.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char16_t c) { return c < 128 ? std::toupper(c) : c; });
  EXPECT_EQ(kDefault.Decipher(upper), u"Hello");
  for (const char16_t* tail : {u"1", u"12", u"123"}) {
    EXPECT_EQ(kDefault.Decipher(cipher + tail), u"Hello");
  }
  // Non-hex characters count as 0 and decoding goes on past them.
  const std::u16string zz = u"zzzz" + cipher.substr(4);
  const TransferCipher& c = kDefault;
  // Replacing one group by another of equal length leaves the key position of the later ones
  // unchanged, so only the first unit differs.
  EXPECT_EQ(c.Decipher(zz).substr(1), u"ello");
  EXPECT_EQ(c.Decipher(zz)[0], c.Decipher(u"0000" + cipher.substr(4))[0]);
}

TEST(TransferCipher, PlainTextEndsAtFirstZeroUnit) {
  // The length 5 keeps the embedded zero in the string; enciphering stops there.
  EXPECT_EQ(kDefault.Encipher(std::u16string(u"ab\0cd", 5)), kDefault.Encipher(u"ab"));
  // The unit 0 at index 2 is the bytes 00 00 at byte indices 4 and 5: (0 + 1) XOR key byte.
  const std::string key = kDefaultCipherKeyText;
  char zeroUnit[5];
  // Four hex digits and the terminator fill the five chars exactly.
  std::snprintf(zeroUnit, sizeof zeroUnit, "%02x%02x", 1 ^ key[4], 1 ^ key[5]);
  const std::u16string cipher =
      kDefault.Encipher(u"ab") + FromUtf8(zeroUnit) + kDefault.Encipher(u"abc").substr(12);
  EXPECT_EQ(kDefault.Decipher(cipher), u"ab");
}

TEST(TransferCipher, OtherKeyGivesOtherText) {
  const TransferCipher other("another key");
  EXPECT_NE(other.Encipher(u"secret"), kDefault.Encipher(u"secret"));
  EXPECT_EQ(other.Decipher(other.Encipher(u"secret")), u"secret");
}

// Saves both variables before each test and restores them afterwards, so a test may set them
// freely without affecting later ones.
class CipherKeySetting : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("QUAY_CIPHER_KEY", saved_key_, had_key_);
    Save("QUAY_CONFIG_DIR", saved_dir_, had_dir_);
  }
  void TearDown() override {
    Restore("QUAY_CIPHER_KEY", saved_key_, had_key_);
    Restore("QUAY_CONFIG_DIR", saved_dir_, had_dir_);
  }
  static void Save(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    // Copied at once, because a later setenv or unsetenv may invalidate the pointer from getenv.
    if (had) value = v;
  }
  // `had` tells a variable that was unset from one that was set but empty; the value alone could
  // not.
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had) {
      setenv(name, value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  quay::testing::TempDir dir_;

 private:
  std::string saved_key_, saved_dir_;
  bool had_key_ = false, had_dir_ = false;
};

TEST_F(CipherKeySetting, EnvironmentThenFileThenDefault) {
  // Points the settings at the test's own folder, so a key file of the user running the tests is
  // not read.
  setenv("QUAY_CONFIG_DIR", dir_.path().c_str(), 1);
  unsetenv("QUAY_CIPHER_KEY");
  EXPECT_EQ(ResolveCipherKeyText(), kDefaultCipherKeyText);

  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the next call reads it. Of its content only the first line counts, without the carriage
  // return.
  std::ofstream(dir_ / "cipher-key") << "file key!\r\nsecond line\n";
  EXPECT_EQ(ResolveCipherKeyText(), "file key!");

  setenv("QUAY_CIPHER_KEY", "", 1);  // empty counts as unset
  EXPECT_EQ(ResolveCipherKeyText(), "file key!");
  // The key file is still there, which shows that the environment wins over it.
  setenv("QUAY_CIPHER_KEY", "env key", 1);
  EXPECT_EQ(ResolveCipherKeyText(), "env key");

  // Needed for the next step: with the variable set, the file would not decide the result.
  unsetenv("QUAY_CIPHER_KEY");
  std::ofstream(dir_ / "cipher-key") << "\n";  // an empty first line leaves the default
  EXPECT_EQ(ResolveCipherKeyText(), kDefaultCipherKeyText);
}

TEST(CipherKeyText, ConfiguredKeyRoundTrips) {
  EXPECT_FALSE(CipherKeyText().empty());
  // Equal addresses mean that both calls return the same object and not a new copy.
  EXPECT_EQ(&CipherKeyText(), &CipherKeyText());
  // Compares no fixed cipher text, since the configured key may differ between machines.
  EXPECT_EQ(Decipher(Encipher(u"round trip")), u"round trip");
  EXPECT_EQ(Encipher(u"ab"), TransferCipher(CipherKeyText()).Encipher(u"ab"));
}

}  // namespace
}  // namespace quay
