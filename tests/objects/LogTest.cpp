// What the load and the RSA operations write to the library log: the load's
// own lines in order, and no recovered plaintext.
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <cstring>

#include "Cipher.h"
#include "LogCapture.h"
#include "LoadTokenObjects.h"
#include "TokenFixture.h"
#include "TokenRsa.h"

namespace tokenops {
namespace {

// Session check handed to LoadAllTokenObjects; returning CKR_OK for every handle lets each load
// run through to its end.
CK_RV AnySession(CK_SESSION_HANDLE) { return CKR_OK; }

// Ends the facade before the captured log it writes to goes away.
struct FacadeScope {
  explicit FacadeScope(std::unique_ptr<Tavu5TokenClass>& f) : facade(f) {}
  // The test declares the scope after its LogCapture, so this reset runs first and the facade's
  // last log lines still have a log to go to.
  ~FacadeScope() { facade.reset(); }
  // A reference to the fixture's pointer, not a copy of it: UseLog replaces the facade after the
  // scope is made, and the destructor must reach that replacement.
  std::unique_ptr<Tavu5TokenClass>& facade;
};

// Fixture whose tests swap TokenFixture's facade for one that writes into a LogCapture, so the
// lines can be read back as text.
class TokenLog : public TokenFixture {
 protected:
  void SetUp() override { StartToken(0x9540); }
  // The next facade writes to the captured log.
  void UseLog(LogCapture& capture) {
    // Ending the old facade first means it is gone before the new one is built on the same reader
    // and handle; assigning alone would destroy it only after the new one exists.
    facade.reset();
    facade = std::make_unique<Tavu5TokenClass>(reader.get(), Handle(), &capture.Log(), &gTokenInfo[0],
                                                Tavu5TokenClass::Transaction::Held);
    // card and profile came from the facade just reset, so they are taken again from the new one.
    card = facade->GetCard();
    profile = facade->GetToken();
  }
};

// Each line appears, in this order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  // Offset just past the last matched line; each search starts there, so a line found only before
  // an earlier one fails the check.
  size_t at = 0;
  for (const std::string& line : lines) {
    // A whole line: the last one of the log has no line feed after it.
    size_t found = text.find("\n" + line, at);
    // Skips a match that is only the start of a longer line: for "LoadAllTokenObjects() - Exit"
    // the character after it must be a line feed, so "... - Exit OK" is passed over unless the
    // match ends the text.
    while (found != std::string::npos && found + 1 + line.size() < text.size() &&
           text[found + 1 + line.size()] != '\n')
      found = text.find("\n" + line, found + 1);
    // In a helper, ASSERT ends only this function; the failure is still recorded against the test.
    ASSERT_NE(found, std::string::npos) << line;
    at = found + 1 + line.size();
  }
}

// All three loads write into one capture, so each later check searches the whole text; the first
// line of each expected list appears only in the run being checked.
TEST_F(TokenLog, LoadWritesItsLinesPerDirectory) {
  LogCapture capture;
  const FacadeScope scope(facade);
  UseLog(capture);
  // The expected lines show the load following these flags: only the secret-key directory is
  // loaded, and the other four report nothing to load.
  gTokenInfo[0].IsObjectRecordFlagsValid = 1;
  std::memset(gTokenInfo[0].ObjectRecordFlags, 0, 12);
  gTokenInfo[0].ObjectRecordFlags[6] = 0x01;  // the SKDF claims objects, none found
  gTokenInfo[0].ObjectRecordFlags[11] = 3;
  ASSERT_EQ(LoadAllTokenObjects(0, 1, facade.get(), AnySession), CKR_OK);
  ExpectInOrder(capture.Text(), {"LoadAllTokenObjects() - Enter",
                                 "File4129 or File0029: Reading Object Flags is Successful...",
                                 "No Data Objects to Load...", "Loading Secret Keys Objects...",
                                 "No Certificate Objects to Load...", "No Public Key Objects to Load...",
                                 "No Private Key Objects to Load...", "LoadAllTokenObjects() - Exit OK"});

  // With the flags marked invalid, the load logs that it reads everything and then loads all five
  // directories.
  gTokenInfo[0].IsObjectRecordFlagsValid = 0;
  ASSERT_EQ(LoadAllTokenObjects(0, 1, facade.get(), AnySession), CKR_OK);
  ExpectInOrder(capture.Text(), {"File4129 or File0029: Failed to Read Object Flags...Set to Read All Objects",
                                 "Loading Data Objects...", "Loading Secret Keys Objects...",
                                 "Loading Certificates Objects...", "Loading Public Key Objects...",
                                 "Loading Private Key Objects...", "LoadAllTokenObjects() - Exit OK"});

  // A failing session check: the load returns the check's error unchanged and logs the error line
  // and an Exit line without OK.
  ASSERT_EQ(LoadAllTokenObjects(0, 1, facade.get(), [](CK_SESSION_HANDLE) -> CK_RV {
              return CKR_SESSION_HANDLE_INVALID;
            }),
            static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID));
  ExpectInOrder(capture.Text(), {"LoadAllTokenObjects Error: Session Handle Invalid ", "LoadAllTokenObjects() - Exit"});
}

TEST_F(TokenLog, DecryptedDataStayOutOfTheLog) {
  // A 1024-bit key gives 128-byte ciphertext and bounds the plaintext, so the 128-byte output
  // buffer below is large enough.
  PublicKey pub = GenerateKeyPair(1024);
  ASSERT_TRUE(pub);
  LogCapture capture;
  const FacadeScope scope(facade);
  UseLog(capture);
  CipherClass cipher;
  cipher.Log = &capture.Log();
  cipher.KeyFileId = 0x41F1;
  CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
  // MseSet returns 1 on success and 0 on refusal; the decrypt runs only after it succeeds.
  ASSERT_EQ(cipher.MseSet(facade.get(), &m, 1, 0), 1);
  const std::string secret = "Quite secret text";
  const Bytes plain(secret.begin(), secret.end());
  // PKCS#1 v1.5 padding matches CKM_RSA_PKCS given to Decrypt.
  const Bytes cipherText = OpenSslEncrypt(pub.get(), plain, RSA_PKCS1_PADDING);
  Bytes out(128);
  // Goes in as the buffer size and comes back as the count of bytes written, which the resize then
  // keeps.
  CK_ULONG length = out.size();
  ASSERT_EQ(TokenRsa::Decrypt(*profile, CKM_RSA_PKCS, cipherText.data(), cipherText.size(), out.data(), &length),
            CKR_OK);
  out.resize(length);
  ASSERT_EQ(out, plain);
  const std::string text = capture.Text();
  // Without proof that the operation logged anything, an empty log would pass both absence checks
  // below.
  ASSERT_NE(text.find("Tavu5Class::Encrypt() - Enter"), std::string::npos);  // the operation is logged
  EXPECT_EQ(text.find(secret), std::string::npos);
  // Also checks the hex form tokentest::HexOf gives of the first six bytes, in case the plaintext
  // is written as a byte dump.
  EXPECT_EQ(text.find(tokentest::HexOf(plain.data(), 6)), std::string::npos);
}

}  // namespace
}  // namespace tokenops
