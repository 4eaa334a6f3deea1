// The templates of a new and an edited secret key, byte by byte, and the
// texts of the secret key and data object lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataObjectStore.h"
#include "SecretKeyStore.h"
#include "SecretKeyTemplate.h"

namespace {

namespace skt = tolmar::secretkeys;

// Each byte becomes two uppercase hex digits, so the result is twice `length` characters long;
// `two` holds the two digits plus the terminator that snprintf always writes.
std::string Hex(const void* data, size_t length) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", static_cast<const unsigned char*>(data)[i]);
    out += two;
  }
  return out;
}

// "TYPE=VALUE" of each attribute, as the proxy module records them.
std::vector<std::string> Record(CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  std::vector<std::string> out;
  for (CK_ULONG i = 0; i < count; ++i) {
    char type[24];
    // The type prints with at least eight hex digits, and more when it is wider. The all-ones type
    // prints 16, so "0x", 16 digits, "=" and the terminator make 20 characters, within the 24 of
    // `type`.
    std::snprintf(type, sizeof type, "0x%08lX=", static_cast<unsigned long>(attributes[i].type));
    // An attribute whose ulValueLen is 0 records as just "TYPE=".
    out.push_back(type + Hex(attributes[i].pValue, attributes[i].ulValueLen));
  }
  return out;
}

// Sixty '0' characters are the hex of 30 zero bytes: the padding that takes a two-byte label such
// as "AB" (4142) to 32 bytes.
const std::string kZeros30(60, '0');

// The flags left unset here (encrypt, sign, wrap) are expected as 00, so the test relies on a
// fresh CK_VEXA_SK_INFO reading false for them.
TEST(SecretKeyTemplate, NewAesKey) {
  CK_VEXA_SK_INFO key;
  key.label = "AB";
  key.keyId = "0A 1B";
  key.keyIdLen = 2;
  key.keyType = CKK_AES;
  key.keyValue = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
  key.keyValueLen = 16;
  key.modifiable = CK_TRUE;
  key.derive = CK_TRUE;
  key.decrypt = CK_TRUE;
  key.verify = CK_TRUE;
  key.unwrap = CK_TRUE;
  skt::NewSecretKeyTemplate t(key);
  // Ten attributes (label, ID, seven usage flags and CKA_MODIFIABLE) come first, then key type,
  // value, token and class, making 14. Index 10 is therefore the key type.
  ASSERT_EQ(t.Count(), 14u);
  EXPECT_EQ(t.Attributes()[10].type, ~CK_ATTRIBUTE_TYPE{0});  // all 64 bits, 11th
  EXPECT_EQ(Record(t.Attributes(), t.Count()),
            (std::vector<std::string>{
                "0x00000003=4142" + kZeros30,  // CKA_LABEL, zero padded to 32
                "0x00000102=0A1B",             // CKA_ID
                "0x0000010C=01",               // CKA_DERIVE
                "0x00000104=00",               // CKA_ENCRYPT
                "0x00000105=01",               // CKA_DECRYPT
                "0x00000108=00",               // CKA_SIGN
                "0x0000010A=01",               // CKA_VERIFY
                "0x00000106=00",               // CKA_WRAP
                "0x00000107=01",               // CKA_UNWRAP
                "0x00000170=01",               // CKA_MODIFIABLE
                "0xFFFFFFFFFFFFFFFF=1F00000000000000",  // the key type
                "0x00000011=00112233445566778899AABBCCDDEEFF",  // CKA_VALUE
                "0x00000001=01",                                // CKA_TOKEN
                "0x00000000=0400000000000000",                  // CKA_CLASS CKO_SECRET_KEY
            }));
}

// Key type, value and modifiable are set on the key but must not appear: the edit template ends
// after CKA_UNWRAP with nine attributes. "Renamed" is seven bytes (14 hex digits), so 25 zero
// bytes (50 digits) pad it to 32.
TEST(SecretKeyTemplate, EditSendsLabelIdAndUsageOnly) {
  CK_VEXA_SK_INFO key;
  key.label = "Renamed";
  key.keyId = "FF";
  key.keyIdLen = 1;
  key.keyType = CKK_DES;
  key.keyValue = "11 11 11 11 11 11 11 11";
  key.keyValueLen = 8;
  key.modifiable = CK_TRUE;
  key.encrypt = CK_TRUE;
  key.wrap = CK_TRUE;
  skt::EditSecretKeyTemplate t(key);
  EXPECT_EQ(Record(t.Attributes(), t.Count()),
            (std::vector<std::string>{
                "0x00000003=52656E616D6564" + std::string(50, '0'),
                "0x00000102=FF",
                "0x0000010C=00",
                "0x00000104=01",
                "0x00000105=00",
                "0x00000108=00",
                "0x0000010A=00",
                "0x00000106=01",
                "0x00000107=00",
            }));
}

TEST(SecretKeyTemplate, HexTextToBytes) {
  unsigned char bytes[8];
  // 0xEE marks the bytes that the call never touches.
  std::fill(std::begin(bytes), std::end(bytes), 0xEE);
  // The result is the number of tokens (4 here), not the number of bytes written. "0a" and "FF"
  // fill the first two bytes, and the fourth byte reads zero even though "12" comes after the
  // stop.
  EXPECT_EQ(skt::GetHexStringValue("  0a  FF 7 12", bytes, sizeof bytes), 4u);
  // Stops at the token "7"; the bytes of every token were zeroed first.
  EXPECT_EQ(Hex(bytes, 8), "0AFF0000EEEEEEEE");
  // Never beyond the buffer, however many tokens.
  unsigned char two[2];
  // All four tokens are counted, although only two bytes fit and only those are written.
  EXPECT_EQ(skt::GetHexStringValue("01 02 03 04", two, sizeof two), 4u);
  EXPECT_EQ(Hex(two, 2), "0102");
  unsigned char label[skt::kLabelBytes];
  // "Café" plus 40 'x' is 44 characters, more than the label holds. Byte 31 being 'x' shows that
  // the excess is dropped rather than the text refused. "é" is U+00E9, so its low 8 bits give E9.
  skt::LabelBytes(wxString::FromUTF8("Caf\xC3\xA9") + wxString(40, 'x'), label);
  EXPECT_EQ(Hex(label, 4), "436166E9");  // one byte per character, low 8 bits
  EXPECT_EQ(label[31], 'x');
}

// With ID and value lengths of 1000, the attribute lengths are capped at kHexBufferBytes: the ID
// at index 1 and the value at index 11.
TEST(SecretKeyTemplate, KeyLengthsNeverReachPastTheBuffers) {
  CK_VEXA_SK_INFO key;
  key.keyIdLen = 1000;
  key.keyValueLen = 1000;
  skt::NewSecretKeyTemplate t(key);
  EXPECT_EQ(t.Attributes()[1].ulValueLen, skt::kHexBufferBytes);
  EXPECT_EQ(t.Attributes()[11].ulValueLen, skt::kHexBufferBytes);
}

TEST(ObjectLists, Texts) {
  struct Row {
    CK_KEY_TYPE type;
    CK_ULONG length;
    const char* text;
  };
  // AES names come from the length in bytes times 8 (32 gives 256). A length of 8 matches no AES
  // size and gives empty text. CKK_DES2 reads "DES3", while CKK_DES3 and an unknown type give
  // "ERROR"; the DES types ignore the length.
  const Row rows[] = {{CKK_AES, 32, "AES 256"}, {CKK_AES, 24, "AES 192"}, {CKK_AES, 16, "AES 128"},
                      {CKK_AES, 8, ""},         {CKK_DES2, 0, "DES3"},   {CKK_DES, 0, "DES"},
                      {CKK_DES3, 24, "ERROR"},  {0x99, 0, "ERROR"}};
  // Streaming row.type names the failing row.
  for (const Row& row : rows) EXPECT_EQ(skt::TypeText(row.type, row.length), row.text) << row.type;
  EXPECT_EQ(skt::ModifiableText(CK_TRUE), "True");
  EXPECT_EQ(skt::ModifiableText(CK_FALSE), "False");
  // Zero has its own sentence, 1 is singular with "only", and larger counts are plural.
  EXPECT_EQ(skt::FoundText(0), "There is no secret key in the token.");
  EXPECT_EQ(skt::FoundText(1), "There is only 1 secret key found in the token.");
  EXPECT_EQ(skt::FoundText(10), "There are 10 secret keys found in the token.");
  EXPECT_EQ(skt::AddFailureText(CKR_DEVICE_MEMORY),
            "Failed to add the secret key. Token already has the maximum number of secret keys.");
  // The value cast from -2 is not a standard return code, yet it selects the key-length message.
  EXPECT_EQ(skt::AddFailureText(static_cast<CK_RV>(-2)),
            "Failed to add the secret key. Token does not support the specified key length.");
  EXPECT_EQ(skt::AddFailureText(CKR_DEVICE_ERROR),
            "Failed to add the secret key. Some problem has occurred with the token and/or slot.");
  namespace dob = tolmar::dataobjects;
  // true selects "Public" and false selects "Private"; the data object counts follow the same
  // three wordings as the secret keys.
  EXPECT_EQ(dob::TypeText(true), "Public");
  EXPECT_EQ(dob::TypeText(false), "Private");
  EXPECT_EQ(dob::FoundText(0), "There is no data object found in the token.");
  EXPECT_EQ(dob::FoundText(1), "There is only 1 data object found in the token.");
  EXPECT_EQ(dob::FoundText(3), "There are 3 data objects found in the token.");
}

}  // namespace
