// Deleting one certificate with its keys, or everything the last load
// found, and the texts of a failed deletion.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateDeletion.h"
#include "CertificateDiscovery.h"
#include "ObjectCryptoki.h"
#include "TolmarException.h"

using namespace tolmar::certificates;
using testsupport::Certificate;
using testsupport::Key;
using testsupport::ObjectCryptoki;

namespace {

// Each test starts from the five objects of SetUp loaded into m_store; m_steps collects the
// progress steps a deletion reports, in the order it reports them.
class Deletion : public testing::Test {
 protected:
  void SetUp() override {
    // Alice with both keys, Bob with none, and a key of no certificate.
    m_token.objects = {Key(1, CKO_PRIVATE_KEY, {1}, 1), Key(2, CKO_PUBLIC_KEY, {1}, 2),
                       Certificate(3, {1}, "Alice", "CA"), Certificate(4, {4}, "Bob", "CA"),
                       Key(5, CKO_PRIVATE_KEY, {9}, 3)};
    // A load result of 0 is CKR_OK; the tests rely on record 0 being Alice's certificate and
    // record 1 Bob's.
    ASSERT_EQ(LoadCertificateRecords(m_token, 1, m_store), 0u);
  }
  std::vector<DeleteStep> Steps() const { return m_steps; }
  DeleteProgress Progress() {
    return [this](DeleteStep step) { m_steps.push_back(step); };
  }

  ObjectCryptoki m_token;
  CertificateStore m_store;
  std::vector<DeleteStep> m_steps;
};

TEST_F(Deletion, CertificateWithItsKeysThenReload) {
  // Alice's certificate goes first, then its private key and then its public key; the reload
  // leaves Bob's certificate (handle 4) and the key of no certificate as the only private key.
  const DeleteResult result = DeleteCertificate(m_token, 1, m_store, 0, Progress());
  ASSERT_EQ(result.rv, 0u);
  EXPECT_EQ(m_token.destroyed, (std::vector<CK_OBJECT_HANDLE>{3, 1, 2}));
  EXPECT_EQ(Steps(), (std::vector<DeleteStep>{DeleteStep::Certificate, DeleteStep::PrivateKey, DeleteStep::PublicKey,
                                              DeleteStep::Refreshing}));
  EXPECT_TRUE(result.reloaded);
  EXPECT_EQ(result.store.m_ulCertificateCount, 1u);
  EXPECT_EQ(result.store.m_hCertificates[0], 4u);
  EXPECT_EQ(result.store.m_ulPrivateKeyCount, 1u);
}

TEST_F(Deletion, CertificateWithoutKeys) {
  // Bob's certificate has no key with its id {4}, so only handle 4 is destroyed and no key step is
  // reported.
  const DeleteResult result = DeleteCertificate(m_token, 1, m_store, 1, Progress());
  ASSERT_EQ(result.rv, 0u);
  EXPECT_EQ(m_token.destroyed, (std::vector<CK_OBJECT_HANDLE>{4}));
  EXPECT_EQ(Steps(), (std::vector<DeleteStep>{DeleteStep::Certificate, DeleteStep::Refreshing}));
}

TEST_F(Deletion, KeyGoneBehindTheRecords) {
  // The private key is destroyed elsewhere after the load.
  m_token.objects.erase(m_token.objects.begin());
  // The certificate (3) is destroyed, then the private key's loaded handle no longer exists, so
  // the deletion stops there without reloading; the text joins the step's prefix with the PKCS#11
  // error text.
  const DeleteResult result = DeleteCertificate(m_token, 1, m_store, 0, Progress());
  EXPECT_EQ(result.rv, CKR_OBJECT_HANDLE_INVALID);
  EXPECT_FALSE(result.reloaded);
  EXPECT_EQ(m_token.destroyed, (std::vector<CK_OBJECT_HANDLE>{3}));
  EXPECT_EQ(DeleteFailureText(result),
            "Failed to get the associated private key. The specified object handle is not valid.");
}

TEST_F(Deletion, FailureTexts) {
  const struct {
    const char* entry;
    int call;
    CK_RV rv;
    const char* text;
  } cases[] = {
      {"DestroyObject", 1, CKR_DEVICE_REMOVED, "Failed to delete the certificate. The token was removed from its slot."},
      {"DestroyObject", 3, CKR_DEVICE_ERROR,
       "Failed to get the associated public key. Some problem has occurred with the token and/or slot."},
      {"FindObjects", 1, CKR_USER_NOT_LOGGED_IN,
       "Failed to refresh certificate list. Token has been automatically logged out."},
  };
  for (const auto& c : cases) {
    // failAt is cleared before SetUp so that its load cannot fail, and calls is cleared after it
    // so each case's call number counts only the deletion: DestroyObject call 1 is the
    // certificate, call 3 the public key, FindObjects call 1 the refresh.
    m_token.failAt.clear();
    SetUp();
    m_token.calls.clear();
    m_token.failAt = {{c.entry, {c.call, c.rv}}};
    const DeleteResult result = DeleteCertificate(m_token, 1, m_store, 0, nullptr);
    EXPECT_EQ(result.rv, c.rv);
    EXPECT_EQ(DeleteFailureText(result), c.text);
  }
  // The certificate's private key index names no associated key record.
  m_token.failAt.clear();
  SetUp();
  m_store.m_privateKeys[0].keyIndex = 7;
  const DeleteResult result = DeleteCertificate(m_token, 1, m_store, 0, nullptr);
  // With no rv to describe, the text is the step's prefix alone, trailing space included.
  EXPECT_TRUE(result.keyRecordMissing);
  EXPECT_EQ(DeleteFailureText(result), "Failed to get the associated private key. ");
}

TEST_F(Deletion, AllObjectsInOrderWithoutReadingAgain) {
  const DeleteResult result = DeleteAllCertificates(m_token, 1, m_store, Progress());
  ASSERT_EQ(result.rv, 0u);
  // Certificates go first in record order (3, 4), then the public key (2), then the private keys
  // (1, 5); FindObjects staying at SetUp's six shows that the emptied store is produced without a
  // new search.
  EXPECT_EQ(m_token.destroyed, (std::vector<CK_OBJECT_HANDLE>{3, 4, 2, 1, 5}));
  EXPECT_TRUE(m_token.objects.empty());
  EXPECT_EQ(m_token.calls["FindObjects"], 6);  // only the load of SetUp
  EXPECT_EQ(result.store.m_ulCertificateCount + result.store.m_ulPrivateKeyCount, 0u);
  EXPECT_EQ(Steps(), (std::vector<DeleteStep>{DeleteStep::AllObjects, DeleteStep::Refreshing}));
}

TEST_F(Deletion, AllStopsAtTheFirstFailureAndReloads) {
  // The third DestroyObject is public key 2, after both certificates: the run stops, reloads, and
  // finds the two private keys still there.
  m_token.failAt = {{"DestroyObject", {3, CKR_DEVICE_ERROR}}};
  const DeleteResult result = DeleteAllCertificates(m_token, 1, m_store, nullptr);
  EXPECT_EQ(result.rv, CKR_DEVICE_ERROR);
  EXPECT_EQ(m_token.destroyed, (std::vector<CK_OBJECT_HANDLE>{3, 4}));
  EXPECT_TRUE(result.reloaded);
  EXPECT_EQ(result.reloadRv, 0u);
  EXPECT_EQ(result.store.m_ulCertificateCount, 0u);
  EXPECT_EQ(result.store.m_ulPrivateKeyCount, 2u);
  // The flag picks the prefix, whole-token or single-certificate wording, with the same error text
  // after it.
  EXPECT_EQ(DeleteAllFailureText(result, true),
            "Failed to delete all certificates. Some problem has occurred with the token and/or slot.");
  EXPECT_EQ(DeleteAllFailureText(result, false),
            "Failed to delete the certificate. Some problem has occurred with the token and/or slot.");
}

}  // namespace
