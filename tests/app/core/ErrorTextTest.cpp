/*
 * Pins the texts of the application's error descriptions: CryptokiException for Cryptoki return
 * codes, TolmarException for PIN, certificate, secret key and joined messages, and ThreadException
 * for wxThread errors. A nonempty context comes first, followed by one blank. Codes without a text
 * of their own give a generic sentence with the code in eight hex digits for Cryptoki and thread
 * errors. For the PIN, certificate and secret key families they give no text, leaving only the
 * context and its blank.
 */
#include <string>

#include <gtest/gtest.h>

#include "TolmarException.h"

namespace {

// Converts to std::string so failures print readably in gtest.
std::string S(const wxString& text) { return text.ToStdString(); }

struct CryptokiCase {
  CK_RV rv;
  const char* context;
  const char* expected;
};

class CryptokiTextTest : public testing::TestWithParam<CryptokiCase> {};

TEST_P(CryptokiTextTest, DescribesTheResult) {
  const CryptokiCase& c = GetParam();
  EXPECT_EQ(S(CryptokiException::GetErrDescription(c.rv, c.context)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Results, CryptokiTextTest,
    testing::Values(
        CryptokiCase{0x00, "", "The function executed successfully."},
        CryptokiCase{0x03, "Failed to open session.", "Failed to open session. The specified slot ID is not valid."},
        CryptokiCase{0x30, "", "Some problem has occurred with the token and/or slot."},
        CryptokiCase{0xA4, "", "The specified PIN is \"locked\", and cannot be used."},
        CryptokiCase{0x101, "Failed to login.", "Failed to login. Token has been automatically logged out."},
        CryptokiCase{0x120, "", "The token''s random number generator does not accept seeding from an application."},
        CryptokiCase{0x200, "", "The signature request is rejected by the user."},
        CryptokiCase{~CK_RV{0}, "Failed to initialize token.",
                     "Failed to initialize token. The zeroize user data function for the token has been permanently "
                     "disabled."},
        // Codes without a text of their own.
        CryptokiCase{0xB1, "", "An unknown Cryptoki error has occurred. [0x000000B1]"},
        CryptokiCase{0x1B0, "Ctx", "Ctx An unknown Cryptoki error has occurred. [0x000001B0]"},
        CryptokiCase{0x1B1, "", "An unknown Cryptoki error has occurred. [0x000001B1]"},
        CryptokiCase{0x80000001, "", "An unknown Cryptoki error has occurred. [0x80000001]"},
        // Only the low 32 bits are printed.
        CryptokiCase{0x1FFFF0001ULL, "", "An unknown Cryptoki error has occurred. [0xFFFF0001]"}));

TEST(CryptokiTextTable, HoldsEightyFourCodesAndTheAllOnesValue) {
  const wxString unknown = "An unknown Cryptoki error has occurred.";
  int known = 0;
  // Codes 0 through 0x400 inclusive are scanned, and exactly 84 of them have their own text.
  for (CK_RV rv = 0; rv <= 0x400; ++rv)
    if (!CryptokiException::GetErrDescription(rv, "").StartsWith(unknown)) ++known;
  EXPECT_EQ(known, 84);
  EXPECT_FALSE(CryptokiException::GetErrDescription(~CK_RV{0}, "").StartsWith(unknown));
  EXPECT_TRUE(CryptokiException::GetErrDescription(CKR_VENDOR_DEFINED, "").StartsWith(unknown));
}

struct PinCase {
  CK_RV rv;
  bool so;
  const char* context;
  const char* expected;
};

class PinTextTest : public testing::TestWithParam<PinCase> {};

TEST_P(PinTextTest, DescribesThePinFailure) {
  const PinCase& c = GetParam();
  EXPECT_EQ(S(TolmarException::GetPinErrDescription(c.rv, c.so, c.context)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Results, PinTextTest,
    testing::Values(PinCase{1, false, "Failed to login.", "Failed to login. Incorrect User PIN. Only 1 attempt left."},
                    PinCase{2, true, "", "Incorrect SO PIN. 2 attempts left."},
                    PinCase{14, false, "", "Incorrect User PIN. 14 attempts left."},
                    PinCase{0xA0, true, "", "Incorrect SO PIN. Please try again."},
                    PinCase{0xA2, true, "", "SO PIN is too long or too short."},
                    PinCase{0xA2, false, "X", "X User PIN is too long or too short."},
                    PinCase{0xA4, false, "", "User PIN is locked and cannot be used."},
                    PinCase{0xA4, true, "", "SO PIN is locked and cannot be used."},
                    // Anything else has no description: the context keeps a trailing blank.
                    PinCase{15, false, "Failed.", "Failed. "},
                    PinCase{0, false, "", ""},
                    PinCase{0x30, true, "", ""}));

TEST(CertificateText, DescribesTheApplicationsOwnCodes) {
  EXPECT_EQ(S(TolmarException::GetCertificateErrDescription(0x20, "")), "Invalid certificate data.");
  EXPECT_EQ(S(TolmarException::GetCertificateErrDescription(0x31, "Import failed.")),
            "Import failed. Token already has the maximum number of certificates.");
  EXPECT_EQ(S(TolmarException::GetCertificateErrDescription(0xA0, "")), "The specified password is incorrect.");
  EXPECT_EQ(S(TolmarException::GetCertificateErrDescription(0xFFFF0001, "")), "Certificate is not found.");
  EXPECT_EQ(S(TolmarException::GetCertificateErrDescription(0xFFFF0009, "")), "Unable to open the specified file.");
  EXPECT_EQ(S(TolmarException::GetCertificateErrDescription(0xFFFF000A, "Ctx")), "Ctx ");
  // The certificate codes compare the full value: 0xFFFF0001 has a text, but the same low bits
  // with the upper bits set have none, unlike the Cryptoki formatting.
  EXPECT_EQ(S(TolmarException::GetCertificateErrDescription(0xFFFFFFFFFFFF0001ULL, "")), "");
}

TEST(SecretKeyText, DescribesKeyLengthAndMemory) {
  EXPECT_EQ(S(TolmarException::GetSecretKeyErrDescription(static_cast<CK_RV>(-2), "")),
            "Token does not support the specified key length.");
  EXPECT_EQ(S(TolmarException::GetSecretKeyErrDescription(0x31, "Add failed.")),
            "Add failed. Token already has the maximum number of secret keys.");
  // -2 as CK_RV (all ones but the lowest bit) has the key length text; the 32-bit 0xFFFFFFFE has
  // none.
  EXPECT_EQ(S(TolmarException::GetSecretKeyErrDescription(0xFFFFFFFE, "")), "");
}

TEST(FullErrMessage, JoinsWithOneBlankEvenWhenEmpty) {
  // One blank is always put between the parts, even when one of them is empty.
  EXPECT_EQ(S(TolmarException::GetFullErrMessage("A.", "B.")), "A. B.");
  EXPECT_EQ(S(TolmarException::GetFullErrMessage("A.", "")), "A. ");
  EXPECT_EQ(S(TolmarException::GetFullErrMessage("", "B.")), " B.");
}

TEST(ThreadText, DescribesThreadErrors) {
  EXPECT_EQ(S(ThreadException::GetErrDescription(wxTHREAD_RUNNING, "")), "The thread is already running.");
  EXPECT_EQ(S(ThreadException::GetErrDescription(wxTHREAD_NO_RESOURCE, "Start failed.")),
            "Start failed. There were insufficient resources to create a new thread.");
  EXPECT_EQ(S(ThreadException::GetErrDescription(wxTHREAD_MISC_ERROR, "")),
            "An unknown thread error has occurred. [0x00000005]");
}

TEST(ErrorCodes, UnusedFormatters) {
  EXPECT_EQ(S(CryptokiException::GetErrCode(0xA0, "Login")), "(Login Error: 0x000000A0)");
  EXPECT_EQ(S(CryptokiException::GetErrCode(0x3, "")), "(Error: 0x00000003)");
  // Thread codes print the enum's name, while Cryptoki codes print the number.
  EXPECT_EQ(S(ThreadException::GetErrCode(wxTHREAD_RUNNING, "T")), "(T Error: wxTHREAD_RUNNING)");
  EXPECT_EQ(S(ThreadException::GetErrCode(wxTHREAD_NO_RESOURCE, "")), "(Error: wxTHREAD_NO_RESOURCE)");
  EXPECT_EQ(S(TolmarException::GetErrMessage("Oops.", 0x30, "")), "Oops. (Error: 0x00000030)");
  // The no-argument form returns an empty text.
  EXPECT_EQ(S(TolmarException::GetErrCode()), "");
}

}  // namespace
