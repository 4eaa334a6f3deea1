// The template dump: exact log lines, and no secret value in the log.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "Object.h"

namespace {

// pValue in CK_ATTRIBUTE is non-const, so the cast lets tests point attributes at read-only
// strings and constants.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
  return {type, const_cast<void*>(value), length};
}

// A LOGArrayHexAscii dump as it reads once the line prefixes are stripped.
std::string HexAsciiDump(const std::string& title, const std::string& bytes) {
  // Builds one row of the dump: the title line, then a tab, the hex cells, a tab and the character
  // column. It models only a single row of up to 16 bytes.
  std::string out = "\n" + title + "\t\t\n";
  std::string hex;
  std::string chars;
  for (unsigned char b : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", b);
    hex += cell;
    // Bytes below 0x20 or above 0x7F print as '.'; 0x7F itself is kept.
    chars += (b < 0x20 || b > 0x7F) ? '.' : static_cast<char>(b);
  }
  // Short rows are padded to 16 cells, with three spaces in the hex column and a '.' in the
  // character column for each missing byte. "My key" therefore gets ten of each.
  for (size_t i = bytes.size(); i < 16; ++i) {
    hex += "   ";
    chars += '.';
  }
  return out + "\t" + hex + "\t" + chars + "\n";
}

TEST(DebugShowTemplates, WritesCountIndexLinesAndValues) {
  LogCapture capture;
  const std::string label = "My key";
  const CK_BBOOL yes = CK_TRUE;
  // Five attributes: two with values, one with a null pointer, one with an unavailable length, and
  // an unknown type of length 0.
  CK_ATTRIBUTE t[] = {Attr(CKA_LABEL, label.data(), label.size()), Attr(CKA_TOKEN, &yes, 1), Attr(CKA_ID, nullptr, 4),
                      Attr(CKA_SUBJECT, label.data(), CK_UNAVAILABLE_INFORMATION), Attr(0x80001234UL, &yes, 0)};
  DebugShowTemplates(capture.Log(), t, 5);
  // T is the type in eight hex digits and L is the length in hex. A null pointer, an unavailable
  // length and a zero length each print Value=NULL instead of a dump. An unknown type is named
  // UKNOWN_ATTRIBUTE, spelled as shown.
  const std::string expected =
      "\nDebug Show Templates : 5"
      "\nindex 0 of 5: T=00000003, L=6\t\tCKA_LABEL" +
      HexAsciiDump("Value", label) + "\nindex 1 of 5: T=00000001, L=1\t\tCKA_TOKEN" + HexAsciiDump("Value", "\x01") +
      "\nindex 2 of 5: T=00000102, L=4\t\tCKA_ID"
      "\nValue=NULL"
      "\nindex 3 of 5: T=00000101, L=FFFFFFFF\t\tCKA_SUBJECT"
      "\nValue=NULL"
      "\nindex 4 of 5: T=80001234, L=0\t\tUKNOWN_ATTRIBUTE"
      "\nValue=NULL";
  EXPECT_EQ(capture.Text(), expected);
}

// A template the entry is about to fill: its buffers hold the caller's
// bytes, which stay out of the log.
TEST(DebugShowOutputTemplates, WritesCountAndIndexLinesOnly) {
  LogCapture capture;
  const std::string pin = "PIN=29470381";
  const unsigned char key[4] = {0xC3, 0xCA, 0xD1, 0xD8};
  CK_ATTRIBUTE t[] = {Attr(CKA_LABEL, pin.data(), pin.size()), Attr(CKA_VALUE, key, 4), Attr(CKA_ID, nullptr, 4),
                      Attr(CKA_SUBJECT, pin.data(), CK_UNAVAILABLE_INFORMATION)};
  DebugShowOutputTemplates(capture.Log(), t, 4);
  // Lengths still print in hex, so 12 appears as C, but buffers holding values get no Value line.
  // The null and unavailable cases keep their Value=NULL line.
  EXPECT_EQ(capture.Text(),
            "\nDebug Show Templates : 4"
            "\nindex 0 of 4: T=00000003, L=C\t\tCKA_LABEL"
            "\nindex 1 of 4: T=00000011, L=4\t\tCKA_VALUE"
            "\nindex 2 of 4: T=00000102, L=4\t\tCKA_ID"
            "\nValue=NULL"
            "\nindex 3 of 4: T=00000101, L=FFFFFFFF\t\tCKA_SUBJECT"
            "\nValue=NULL");
  DebugShowOutputTemplates(capture.Log(), nullptr, 2);
  // The capture keeps the earlier text, so only its last line is checked; a null template gives
  // just the count.
  EXPECT_EQ(capture.Text().substr(capture.Text().rfind('\n')), "\nDebug Show Templates : 2");
}

TEST(DebugShowTemplates, NullTemplateWritesOnlyTheCount) {
  LogCapture capture;
  DebugShowTemplates(capture.Log(), nullptr, 3);
  EXPECT_EQ(capture.Text(), "\nDebug Show Templates : 3");
}

struct SecretCase {
  const char* name;
  CK_OBJECT_CLASS declaredClass;  // all ones: no CKA_CLASS in the template
  CK_ATTRIBUTE_TYPE type;
  bool shown;
};

class SecretValues : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretValues, KeyBytesNeverReachTheLog) {
  const auto& c = GetParam();
  LogCapture capture;
  const std::string secret = "SECRET-KEY-BYTES";
  CK_ATTRIBUTE t[2] = {Attr(c.type, secret.data(), secret.size()),
                       Attr(CKA_CLASS, &c.declaredClass, sizeof c.declaredClass)};
  // With the all-ones class only the first attribute is passed, so no CKA_CLASS is seen.
  DebugShowTemplates(capture.Log(), t, c.declaredClass == ~CK_OBJECT_CLASS{0} ? 1 : 2);
  const std::string text = capture.Text();
  // Both searched strings must appear exactly when c.shown is true.
  EXPECT_EQ(text.find("SECRET-KEY-BYTES") != std::string::npos, c.shown) << text;
  EXPECT_EQ(text.find("53 45 43 52 45 54") != std::string::npos, c.shown) << text;
  if (!c.shown) {
    // A hidden value still gets its own line, starting with Value=XX.
    EXPECT_NE(text.find("\nValue=XX"), std::string::npos) << text;
  }
}

// The same all-ones value the test body compares against.
constexpr CK_OBJECT_CLASS kNoClass = ~CK_OBJECT_CLASS{0};

// Key material stays out of the log for secret and private keys, for CKA_VALUE with no class, and
// for the private exponent with no class. Certificate values, data values and a label are logged.
INSTANTIATE_TEST_SUITE_P(Cases, SecretValues,
                         ::testing::Values(SecretCase{"SecretKeyValue", CKO_SECRET_KEY, CKA_VALUE, false},
                                           SecretCase{"PrivateKeyValue", CKO_PRIVATE_KEY, CKA_VALUE, false},
                                           SecretCase{"ValueOfUnknownClass", kNoClass, CKA_VALUE, false},
                                           SecretCase{"PrivateExponent", kNoClass, CKA_PRIVATE_EXPONENT, false},
                                           SecretCase{"Prime1", CKO_PRIVATE_KEY, CKA_PRIME_1, false},
                                           SecretCase{"Coefficient", CKO_PRIVATE_KEY, CKA_COEFFICIENT, false},
                                           SecretCase{"CertificateValue", CKO_CERTIFICATE, CKA_VALUE, true},
                                           SecretCase{"DataValue", CKO_DATA, CKA_VALUE, true},
                                           SecretCase{"Label", CKO_SECRET_KEY, CKA_LABEL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
