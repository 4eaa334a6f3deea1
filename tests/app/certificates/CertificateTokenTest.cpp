// The certificate manager's logic against the real token module and the
// virtual card in the rig, without a display: the prepared token holding a
// PKCS#12-imported certificate, imports of each kind, export and deletion,
// each change checked by a search through the module.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CardStates.h"
#include "CertificateDeletion.h"
#include "CertificateDiscovery.h"
#include "CertificateExport.h"
#include "CertificateFixture.h"
#include "CertificateImport.h"
#include "CertificateTree.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "VirtualCard.h"

using namespace tolmar::certificates;
using testsupport::CertificateSpec;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FileBytes(const std::string& path) {
  const std::string text = testsupport::ReadFile(path);
  return Bytes(text.begin(), text.end());
}

Bytes RsaCertificate(const std::string& cn, Bytes serial) {
  CertificateSpec spec;
  spec.subject = {{"CN", cn}};
  spec.issuer = {{"CN", "Quenta Test CA"}};
  spec.serial = std::move(serial);
  spec.rsaBits = 1024;
  return testsupport::MakeCertificate(spec);
}

class CertificateToken : public testing::Test {
 protected:
  // Every test needs the rig's PC/SC environment, and this assertion stops a test before Start
  // touches any card or module when that environment is absent.
  void SetUp() override { ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world"; }
  // Teardown runs in the reverse order of Start: log out and close the session, finalize and
  // destroy the module, then pull the virtual card.
  void TearDown() override {
    // The handle stays 0 until OpenSession succeeds, so a test that fails earlier in Start skips
    // the logout and close.
    if (m_session) {
      m_cryptoki->LogOut(m_session);
      m_cryptoki->CloseSession(m_session);
    }
    // The module is finalized and destroyed before the card is removed, so nothing still holds the
    // reader when the card goes away.
    if (m_cryptoki) m_cryptoki->Finalize();
    m_cryptoki.reset();
    if (m_card) m_card->Remove();
  }
  // A private copy of the prepared card in rig slot 0, logged in.
  void Start(kit::CardState state) {
    // Each test works on its own copy of the prepared card file in its temp folder, so changes
    // made by one test never reach the shared state; the trace file is written beside it.
    const std::string file = m_dir / kit::Card(state).file;
    kit::CopyState(state, file);
    m_card = std::make_unique<rig::VirtualCard>(0, file, file + ".trace");
    m_card->Insert();
    m_cryptoki = std::make_unique<Tavu5Cryptoki>(TOLMAR_REAL_TOKEN_MODULE);
    ASSERT_EQ(m_cryptoki->CheckFunctionList(), 0u);
    ASSERT_EQ(m_cryptoki->Initialize(), 0u);
    // As the main window meets a token: the slot list and token information
    // first.
    CK_ULONG slots = 0;
    // A null list with a count pointer asks only for the number of slots; the count is not used,
    // and the call only repeats the order in which the main window meets a token.
    ASSERT_EQ(m_cryptoki->GetSlotList(CK_FALSE, nullptr, &slots), 0u);
    CK_TOKEN_INFO token{};
    // Slot 0 is the rig slot the card was inserted into above.
    ASSERT_EQ(m_cryptoki->GetTokenInfo(0, &token), 0u);
    ASSERT_EQ(m_cryptoki->OpenSession(0, &m_session), 0u);
    // The user PIN comes from the same card state as the copied file, so it matches that card.
    ASSERT_EQ(m_cryptoki->LogIn(CKU_USER, m_session, kit::Card(state).userPin), 0u);
  }
  // EXPECT rather than ASSERT lets a failed load still return its store, so the calling test's own
  // checks report what was loaded.
  CertificateStore Load() {
    CertificateStore store;
    EXPECT_EQ(LoadCertificateRecords(*m_cryptoki, m_session, store), 0u);
    return store;
  }
  // Flattens the tree into strings: each top item, then its children indented by two spaces; a
  // certificate with both keys gives three lines, one with only a public key gives two.
  std::vector<std::string> Tree(const CertificateStore& store) {
    std::vector<std::string> lines;
    for (const CertificateTreeItem& item : TreeItems(store)) {
      lines.push_back(item.text.ToStdString());
      for (const wxString& child : item.children) lines.push_back("  " + child.ToStdString());
    }
    return lines;
  }
  // Objects of a class the module finds on the token.
  CK_ULONG Count(CK_OBJECT_CLASS objectClass) {
    // A one-attribute template that matches every object of the given class.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    CK_ULONG found = 0;
    // No handle buffer is passed and at most 20 objects are asked for; the tests expect counts of
    // three or fewer.
    EXPECT_EQ(m_cryptoki->FindObjects(m_session, templ, 1, nullptr, 20, &found), 0u);
    return found;
  }
  // The usual two-call pattern: the first call with a null pValue returns the length, and the
  // second fills a buffer of exactly that size.
  Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE templ{type, nullptr, 0};
    EXPECT_EQ(m_cryptoki->GetAttributeValue(m_session, object, &templ, 1), 0u);
    Bytes value(templ.ulValueLen);
    templ.pValue = value.data();
    EXPECT_EQ(m_cryptoki->GetAttributeValue(m_session, object, &templ, 1), 0u);
    return value;
  }

  testsupport::TempDir m_dir;
  std::unique_ptr<rig::VirtualCard> m_card;
  std::unique_ptr<Tavu5Cryptoki> m_cryptoki;
  // 0 means no session is open; TearDown tests it.
  CK_SESSION_HANDLE m_session = 0;
};

TEST_F(CertificateToken, PreparedCertificateWithItsKeyPair) {
  Start(kit::CardState::Token64WithP12);
  const CertificateStore store = Load();
  ASSERT_EQ(store.m_ulCertificateCount, 1u);
  EXPECT_EQ(store.m_ulPublicKeyCount, 1u);
  EXPECT_EQ(store.m_ulPrivateKeyCount, 1u);
  const CK_VEXA_CERT_INFO& certificate = store.m_certificates[0];
  EXPECT_TRUE(certificate.hasPublicKey && certificate.hasPrivateKey);
  // Certificate records point at keys by keyIndex, so with one key of each kind both indices must
  // equal that key's index.
  EXPECT_EQ(certificate.privateKeyIndex, store.m_privateKeys[0].keyIndex);
  EXPECT_EQ(certificate.publicKeyIndex, store.m_publicKeys[0].keyIndex);
  EXPECT_EQ(certificate.subjectText, kit::kCertificateSubject);
  // The top label is the subject followed by the issuer in brackets; the prepared certificate's
  // issuer is expected to equal its subject, and only this prefix of the line is compared.
  const std::string shown = std::string(kit::kCertificateSubject) + " [" + kit::kCertificateSubject + "]";
  const std::vector<std::string> tree = Tree(store);
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].substr(0, shown.size()), shown);
  EXPECT_EQ(std::vector<std::string>(tree.begin() + 1, tree.end()),
            (std::vector<std::string>{"  Public Key", "  Private Key"}));
  EXPECT_EQ(LoadCountText(store), "There is only 1 certificate found in the token.");

  // Export: the token's DER, byte for byte the fixture's.
  Bytes value;
  ASSERT_EQ(ReadCertificateValue(*m_cryptoki, m_session, store.m_hCertificates[0], value), 0u);
  EXPECT_EQ(value, FileBytes(kit::CertificateFile()));
  // The exported file must hold the token's DER unchanged, with nothing added around it.
  ASSERT_TRUE(WriteCertificateFile(m_dir / "exported.cer", value));
  EXPECT_EQ(testsupport::ReadFile(m_dir / "exported.cer"), testsupport::ReadFile(kit::CertificateFile()));
}

TEST_F(CertificateToken, DerCertificateBecomesPublicKeyAndCertificate) {
  Start(kit::CardState::Token64ChangedPin);
  ASSERT_EQ(Load().m_ulCertificateCount, 0u);
  // CKA_SERIAL_NUMBER is compared below with the serial as encoded inside the certificate, not
  // with these raw bytes.
  const Bytes der = RsaCertificate("Imported Signer", {0x81, 0x02, 0x03});
  testsupport::WriteFile(m_dir / "signer.cer", std::string(der.begin(), der.end()));
  // A plain DER file takes no password and is run here without a progress callback.
  const ImportResult result = RunImport(*m_cryptoki, m_session, kImportCer, m_dir / "signer.cer", "", nullptr);
  ASSERT_EQ(result.rv, 0u) << ImportFailureText(result);
  const CertificateStore& store = result.store;
  ASSERT_EQ(store.m_ulCertificateCount, 1u);
  EXPECT_EQ(store.m_ulPublicKeyCount, 1u);
  EXPECT_EQ(Tree(store), (std::vector<std::string>{"Imported Signer [Quenta Test CA]", "  Public Key"}));
  const CK_OBJECT_HANDLE certificate = store.m_hCertificates[0];
  EXPECT_EQ(Attribute(certificate, CKA_VALUE), der);
  EXPECT_EQ(Attribute(certificate, CKA_SERIAL_NUMBER), testsupport::SerialDer(der));
  EXPECT_EQ(Attribute(certificate, CKA_SUBJECT), testsupport::SubjectDer(der));
  EXPECT_EQ(Attribute(store.m_hPublicKeys[0], CKA_MODULUS), testsupport::RsaModulus(der));
  // The shared CKA_ID is what ties the imported certificate to the public key made from it.
  EXPECT_EQ(Attribute(certificate, CKA_ID), Attribute(store.m_hPublicKeys[0], CKA_ID));
}

// A PKCS#7 bundle of three certificates must give three certificates, each with its own public
// key.
TEST_F(CertificateToken, BundleOfThree) {
  Start(kit::CardState::Token64ChangedPin);
  const std::vector<Bytes> certificates = {RsaCertificate("First", {1}), RsaCertificate("Second", {2}),
                                           RsaCertificate("Third", {3})};
  const Bytes bundle = testsupport::MakePkcs7(certificates);
  testsupport::WriteFile(m_dir / "chain.p7b", std::string(bundle.begin(), bundle.end()));
  const ImportResult result = RunImport(*m_cryptoki, m_session, kImportP7b, m_dir / "chain.p7b", "", nullptr);
  ASSERT_EQ(result.rv, 0u) << ImportFailureText(result);
  EXPECT_EQ(result.store.m_ulCertificateCount, 3u);
  EXPECT_EQ(result.store.m_ulPublicKeyCount, 3u);
  std::vector<std::string> names;
  for (CK_ULONG i = 0; i < result.store.m_ulCertificateCount; ++i) {
    EXPECT_TRUE(result.store.m_certificates[i].hasPublicKey);
    names.push_back(result.store.m_certificates[i].subjectText.ToStdString());
  }
  // The test does not rely on the order in which records come back from the token, so the names
  // are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Third"}));
  // The count is checked again straight through the module, apart from the store the import
  // returned.
  EXPECT_EQ(Count(CKO_CERTIFICATE), 3u);
}

TEST_F(CertificateToken, Pkcs12WithItsPassword) {
  Start(kit::CardState::Token64ChangedPin);
  // A folder name that a shell would act on: the module gets the path as
  // it is, and nothing runs.
  const std::string folder = m_dir / "a \"b\" 'c';d $(touch pwned) `touch pwned2`";
  // The path reaches the import unchanged; the markers checked at the end show that none of the
  // shell syntax in it was acted on.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string p12 = folder + "/certificate.p12";
  testsupport::WriteFile(p12, testsupport::ReadFile(kit::P12File()));

  // A wrong password is tried first; it must fail with CKR_PIN_INCORRECT, show the password text
  // and leave no certificate on the token.
  ImportResult wrong = RunImport(*m_cryptoki, m_session, kImportP12, wxString::FromUTF8(p12), "wrong password", nullptr);
  EXPECT_EQ(wrong.rv, CKR_PIN_INCORRECT);
  EXPECT_EQ(ImportFailureText(wrong), "Failed to import the certificate. The specified password is incorrect.");
  EXPECT_EQ(Count(CKO_CERTIFICATE), 0u);

  const ImportResult result =
      RunImport(*m_cryptoki, m_session, kImportP12, wxString::FromUTF8(p12), kit::kP12Password, nullptr);
  ASSERT_EQ(result.rv, 0u) << ImportFailureText(result);
  ASSERT_EQ(result.store.m_ulCertificateCount, 1u);
  EXPECT_TRUE(result.store.m_certificates[0].hasPublicKey && result.store.m_certificates[0].hasPrivateKey);
  // The marker names are checked both in the working directory and in the test's temp folder.
  EXPECT_FALSE(testsupport::Exists("pwned"));
  EXPECT_FALSE(testsupport::Exists(m_dir / "pwned"));
  EXPECT_FALSE(testsupport::Exists("pwned2"));
}

TEST_F(CertificateToken, DeleteOneThenAll) {
  Start(kit::CardState::Token64WithP12);
  const Bytes der = RsaCertificate("Second", {9});
  testsupport::WriteFile(m_dir / "second.cer", std::string(der.begin(), der.end()));
  ImportResult imported = RunImport(*m_cryptoki, m_session, kImportCer, m_dir / "second.cer", "", nullptr);
  ASSERT_EQ(imported.rv, 0u) << ImportFailureText(imported);
  ASSERT_EQ(imported.store.m_ulCertificateCount, 2u);

  // The certificate of the PKCS#12 file with both its keys.
  int index = imported.store.m_certificates[0].hasPrivateKey ? 0 : 1;
  std::vector<DeleteStep> steps;
  const DeleteResult one =
      DeleteCertificate(*m_cryptoki, m_session, imported.store, index, [&](DeleteStep s) { steps.push_back(s); });
  ASSERT_EQ(one.rv, 0u) << DeleteFailureText(one);
  // The certificate goes first, then the private and public keys, then the store is refreshed; the
  // refreshed store holds only the DER-imported certificate.
  EXPECT_EQ(steps, (std::vector<DeleteStep>{DeleteStep::Certificate, DeleteStep::PrivateKey, DeleteStep::PublicKey,
                                            DeleteStep::Refreshing}));
  EXPECT_EQ(Tree(one.store), (std::vector<std::string>{"Second [Quenta Test CA]", "  Public Key"}));
  EXPECT_EQ(Count(CKO_PRIVATE_KEY), 0u);
  EXPECT_EQ(Count(CKO_CERTIFICATE), 1u);

  // Runs without a progress callback; afterwards no object of any of the three classes may remain.
  const DeleteResult all = DeleteAllCertificates(*m_cryptoki, m_session, one.store, nullptr);
  ASSERT_EQ(all.rv, 0u) << DeleteAllFailureText(all, false);
  for (CK_OBJECT_CLASS objectClass : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY})
    EXPECT_EQ(Count(objectClass), 0u) << objectClass;
  // A fresh load from the token must give an empty tree, not only the store returned by the
  // deletion.
  EXPECT_TRUE(Tree(Load()).empty());
}

TEST_F(CertificateToken, LoggedOutBehindTheManagersBack) {
  Start(kit::CardState::Token64WithP12);
  // The session is logged out directly through the module, without the manager's logic knowing.
  ASSERT_EQ(m_cryptoki->LogOut(m_session), 0u);
  CertificateStore store;
  EXPECT_EQ(LoadCertificateRecords(*m_cryptoki, m_session, store), CKR_USER_NOT_LOGGED_IN);
  // Starts at 1 so the check below shows the call itself wrote 0.
  CK_BYTE verified = 1;
  EXPECT_EQ(m_cryptoki->GetPinVerificationStatus(m_session, &verified), 0u);
  EXPECT_EQ(verified, 0);
}

}  // namespace
