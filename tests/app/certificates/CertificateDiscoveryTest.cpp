// Discovery of certificates and keys, their pairing and the tree the
// manager shows, over objects held in memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateDiscovery.h"
#include "CertificateTree.h"
#include "ObjectCryptoki.h"
#include "TestSupport.h"

using namespace tolmar::certificates;
using testsupport::Bytes;
using testsupport::Certificate;
using testsupport::Key;
using testsupport::ObjectCryptoki;

namespace {

constexpr CK_SESSION_HANDLE kSession = 7;

// A plain copy of one tree item with std::string texts, so whole trees compare with == and print
// readably when an expectation fails.
struct Shown {
  std::string text;
  int image;
  std::vector<std::string> children;
  bool operator==(const Shown& other) const {
    return text == other.text && image == other.image && children == other.children;
  }
};

// Prints an item as its text, its image number and each child after a slash; gtest uses this to
// show a tree that does not match.
std::ostream& operator<<(std::ostream& out, const Shown& item) {
  out << item.text << " (" << item.image << ")";
  for (const std::string& child : item.children) out << " / " << child;
  return out;
}

// A test fills m_token.objects, and where needed partners or failure points, before calling Load,
// then reads the store or the tree built from it.
class Discovery : public testing::Test {
 protected:
  // Fills m_store from the objects in m_token through the discovery code and returns its result
  // code, 0 on success.
  CK_RV Load() { return LoadCertificateRecords(m_token, kSession, m_store); }
  // Rebuilds the list from the current store on each call, converting each item's text and
  // children from wxString in the order TreeItems gives them.
  std::vector<Shown> Tree() const {
    std::vector<Shown> shown;
    for (const CertificateTreeItem& item : TreeItems(m_store)) {
      Shown s{item.text.ToStdString(), item.image, {}};
      for (const wxString& child : item.children) s.children.push_back(child.ToStdString());
      shown.push_back(s);
    }
    return shown;
  }

  ObjectCryptoki m_token;
  CertificateStore m_store;
};

// With no objects the load still succeeds, all three counts stay zero and the count text takes its
// no-certificate form.
TEST_F(Discovery, EmptyToken) {
  ASSERT_EQ(Load(), 0u);
  EXPECT_EQ(m_store.m_ulCertificateCount + m_store.m_ulPublicKeyCount + m_store.m_ulPrivateKeyCount, 0u);
  EXPECT_TRUE(Tree().empty());
  EXPECT_EQ(LoadCountText(m_store), "There is no certificate found in the token.");
}

// Key's last argument is the index the certificate records: private key index 1, public key index
// 2. The tree lists the public key before the private key, although the token holds the private
// key first. The certificate made with 1 as its last value carries the Default suffix.
TEST_F(Discovery, CertificateWithItsKeyPairByEqualId) {
  m_token.objects = {Key(11, CKO_PRIVATE_KEY, {1, 2}, 1), Key(12, CKO_PUBLIC_KEY, {1, 2}, 2),
                     Certificate(13, {1, 2}, "Alice", "Example CA", 1)};
  ASSERT_EQ(Load(), 0u);
  const CK_VEXA_CERT_INFO& c = m_store.m_certificates[0];
  EXPECT_TRUE(c.hasPrivateKey && c.privateKeyById && c.hasPublicKey && c.publicKeyById);
  EXPECT_EQ(c.privateKeyIndex, 1);
  EXPECT_EQ(c.publicKeyIndex, 2);
  EXPECT_EQ(c.subjectText, "Alice");
  EXPECT_EQ(c.issuerText, "Example CA");
  EXPECT_EQ(m_store.m_hCertificates[0], 13u);
  EXPECT_EQ(Tree(), (std::vector<Shown>{{"Alice [Example CA] - Default", 0, {"Public Key", "Private Key"}}}));
  EXPECT_EQ(LoadCountText(m_store), "There is only 1 certificate found in the token.");
}

// Certificates made with 2 and 0 as their last value get no Default suffix, and with two
// certificates the count text turns plural.
TEST_F(Discovery, DefaultMarkOnlyForExactlyOne) {
  m_token.objects = {Certificate(1, {1}, "A", "B", 2), Certificate(2, {2}, "C", "D", 0)};
  ASSERT_EQ(Load(), 0u);
  EXPECT_EQ(Tree(), (std::vector<Shown>{{"A [B]", 0, {}}, {"C [D]", 0, {}}}));
  EXPECT_EQ(LoadCountText(m_store), "There are 2 certificates found in the token.");
}

TEST_F(Discovery, PartnerIndexCompletesThePairFoundById) {
  // The private key matches by ID; its partner public key has another ID.
  m_token.objects = {Key(1, CKO_PRIVATE_KEY, {9}, 3), Key(2, CKO_PUBLIC_KEY, {8}, 4), Certificate(3, {9}, "A", "B")};
  // Private index 3 names 4 and public index 4 names 3. The public key is reached through the
  // private key, so publicKeyById stays false. Being associated, it gets no tree item of its own.
  m_token.partners = {{{0, 3}, 4}, {{1, 4}, 3}};
  ASSERT_EQ(Load(), 0u);
  const CK_VEXA_CERT_INFO& c = m_store.m_certificates[0];
  EXPECT_TRUE(c.hasPublicKey);
  EXPECT_FALSE(c.publicKeyById);
  EXPECT_EQ(c.publicKeyIndex, 4);
  EXPECT_TRUE(m_store.m_publicKeys[0].isAssociated);
  EXPECT_EQ(Tree(), (std::vector<Shown>{{"A [B]", 0, {"Public Key", "Private Key"}}}));
}

TEST_F(Discovery, PartnerCheckedAgainstTheOtherClass) {
  m_token.objects = {Key(1, CKO_PRIVATE_KEY, {1}, 1), Key(2, CKO_PRIVATE_KEY, {2}, 2), Key(3, CKO_PRIVATE_KEY, {3}, 3),
                     Key(4, CKO_PUBLIC_KEY, {1}, 5)};
  // Key 1 names public key 5, which exists; key 2 names 6, which does not;
  // key 3 has no partner.
  m_token.partners = {{{0, 1}, 5}, {{0, 2}, 6}};
  // The three private keys show the three outcomes: a partner that exists keeps its index 5, a
  // named partner that is not found gives 255, and no partner leaves 0. With no certificate, the
  // count text counts all four keys.
  ASSERT_EQ(Load(), 0u);
  EXPECT_EQ(m_store.m_privateKeys[0].pairIndex, 5);
  EXPECT_EQ(m_store.m_privateKeys[1].pairIndex, 255);
  EXPECT_EQ(m_store.m_privateKeys[2].pairIndex, 0);
  EXPECT_EQ(m_store.m_publicKeys[0].pairIndex, 0);
  EXPECT_EQ(LoadCountText(m_store), "There are 4 keys found in the token.");
}

// Both certificates carry ID 5. The keys attach to the first in object order, and the second shows
// no children.
TEST_F(Discovery, FirstCertificateTakesTheKeys) {
  m_token.objects = {Key(1, CKO_PRIVATE_KEY, {5}, 1), Key(2, CKO_PUBLIC_KEY, {5}, 2), Certificate(3, {5}, "First", "CA"),
                     Certificate(4, {5}, "Second", "CA")};
  ASSERT_EQ(Load(), 0u);
  EXPECT_EQ(Tree(), (std::vector<Shown>{{"First [CA]", 0, {"Public Key", "Private Key"}}, {"Second [CA]", 0, {}}}));
}

// A certificate and a key that both have empty IDs still match; with no public key, only the
// private key child appears.
TEST_F(Discovery, EmptyIdsAreEqual) {
  m_token.objects = {Key(1, CKO_PRIVATE_KEY, {}, 1), Certificate(2, {}, "A", "B")};
  ASSERT_EQ(Load(), 0u);
  EXPECT_TRUE(m_store.m_certificates[0].hasPrivateKey);
  EXPECT_FALSE(m_store.m_certificates[0].hasPublicKey);
  EXPECT_EQ(Tree(), (std::vector<Shown>{{"A [B]", 0, {"Private Key"}}}));
}

TEST_F(Discovery, UnmatchedKeysFollowInterleaved) {
  // Partners of each other, but no certificate carries their ID.
  m_token.objects = {Key(1, CKO_PRIVATE_KEY, {0x3F, 0x21, 0xA0, 0, 0}, 1), Key(2, CKO_PRIVATE_KEY, {0, 0, 0}, 2),
                     Key(3, CKO_PUBLIC_KEY, {}, 2), Key(4, CKO_PUBLIC_KEY, {1, 2, 3}, 4),
                     Key(5, CKO_PUBLIC_KEY, {0xAB}, 5), Certificate(6, {7}, "A", "B")};
  m_token.partners = {{{0, 2}, 2}, {{1, 2}, 2}};
  ASSERT_EQ(Load(), 0u);
  // Keys that no certificate claims follow the certificates as image 1 items. Private and public
  // keys alternate in object order (1, 3, 2, 4), with the leftover public key 5 last. IDs print as
  // in KeyIdText, so {0x3F, 0x21, 0xA0, 0, 0} shows as 3F21A0.
  EXPECT_EQ(Tree(), (std::vector<Shown>{{"A [B]", 0, {}},
                                        {"Private Key [3F21A0]", 1, {}},
                                        {"Public Key (02)", 1, {}},
                                        {"Private Key [00]", 1, {}},
                                        {"Public Key [010203]", 1, {}},
                                        {"Public Key [AB]", 1, {}}}));
}

TEST_F(Discovery, CountTexts) {
  const struct {
    std::vector<testsupport::MemoryObject> objects;
    const char* text;
  } cases[] = {
      {{Key(1, CKO_PUBLIC_KEY, {1}, 1)}, "There is only 1 key found in the token."},
      {{Key(1, CKO_PUBLIC_KEY, {1}, 1), Key(2, CKO_PRIVATE_KEY, {2}, 2)}, "There are 2 keys found in the token."},
      {{Certificate(1, {1}, "A", "B"), Key(2, CKO_PRIVATE_KEY, {2}, 2)},
       "There is only 1 certificate found in the token."},
  };
  // The same store is loaded once per case, so each Load must replace what the previous case left.
  // With a certificate beside a key, the text counts the certificate, not the key.
  for (const auto& c : cases) {
    m_token.objects = c.objects;
    ASSERT_EQ(Load(), 0u);
    EXPECT_EQ(LoadCountText(m_store), c.text);
  }
}

TEST_F(Discovery, AtMostTenOfAClass) {
  for (CK_OBJECT_HANDLE h = 1; h <= 12; ++h)
    m_token.objects.push_back(Certificate(h, {static_cast<unsigned char>(h)}, "C" + std::to_string(h), "CA"));
  ASSERT_EQ(Load(), 0u);
  // Twelve certificates are offered and only the first ten in object order are kept, so slot 9
  // holds handle 10.
  EXPECT_EQ(m_store.m_ulCertificateCount, 10u);
  EXPECT_EQ(m_store.m_hCertificates[9], 10u);
  EXPECT_EQ(LoadCountText(m_store), "There are 10 certificates found in the token.");
}

TEST_F(Discovery, ObjectsThatDoNotFitAreLeftOutAndLogged) {
  testsupport::MemoryObject longName = Certificate(3, {3}, "Long", "CA");
  std::vector<std::pair<std::string, std::string>> units(20, {"OU", std::string(60, 'x')});
  longName.attributes[CKA_SUBJECT] = testsupport::DerName(units);
  // Twenty 60-character OU values push the subject's DER past 1000 bytes. This guard makes sure
  // the subject really is that long before the test expects it to be dropped.
  ASSERT_GT(longName.attributes[CKA_SUBJECT].size(), 1000u);
  // Private key 1 has a 300-byte ID and certificate 3 the long subject, so both are dropped. Key 2
  // and certificate 4, sharing ID {2}, are kept and still paired.
  m_token.objects = {Key(1, CKO_PRIVATE_KEY, Bytes(300, 0x11), 1), Key(2, CKO_PRIVATE_KEY, {2}, 2), longName,
                     Certificate(4, {2}, "Kept", "CA")};
  const size_t log = testsupport::AppLogSize();
  ASSERT_EQ(Load(), 0u);
  // The kept objects close up: record i still describes handle i.
  ASSERT_EQ(m_store.m_ulPrivateKeyCount, 1u);
  EXPECT_EQ(m_store.m_hPrivateKeys[0], 2u);
  EXPECT_EQ(m_store.m_privateKeys[0].ulIndex, 0u);
  // The handle slot past the count is left zero rather than holding a dropped key's handle.
  EXPECT_EQ(m_store.m_hPrivateKeys[1], 0u);
  ASSERT_EQ(m_store.m_ulCertificateCount, 1u);
  EXPECT_EQ(m_store.m_hCertificates[0], 4u);
  EXPECT_EQ(m_store.m_certificates[0].ulIndex, 0u);
  EXPECT_TRUE(m_store.m_certificates[0].hasPrivateKey);
  // Only log text written during this Load is searched, from the size noted before it.
  const std::string logged = testsupport::AppLogSince(log);
  EXPECT_NE(logged.find("private key 1 left out: CKA_ID of 300 bytes does not fit"), std::string::npos) << logged;
  EXPECT_NE(logged.find("certificate 3 left out: CKA_SUBJECT of"), std::string::npos) << logged;
}

TEST_F(Discovery, FirstFailureIsReturned) {
  m_token.objects = {Key(1, CKO_PRIVATE_KEY, {1}, 1), Key(2, CKO_PUBLIC_KEY, {1}, 2), Certificate(3, {1}, "A", "B")};
  const struct {
    const char* entry;
    int call;
    CK_RV rv;
  } cases[] = {
      {"FindObjects", 1, CKR_DEVICE_ERROR},        // private keys counted
      {"GetKeyPairIndex", 1, CKR_USER_NOT_LOGGED_IN},
      {"FindObjects", 4, CKR_TOKEN_NOT_PRESENT},  // the private key's partner check
      {"GetAttributeValue", 5, CKR_DEVICE_REMOVED},  // the certificate's values
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    m_token.calls.clear();
    // failAt makes the named entry point return rv on its nth call, and clearing calls restarts
    // that count for each case; Load must hand back exactly that code.
    m_token.failAt = {{c.entry, {c.call, c.rv}}};
    EXPECT_EQ(Load(), c.rv);
  }
  // A failed partner check marks the partner as not confirmed.
  m_token.partners = {{{0, 1}, 2}};
  m_token.calls.clear();
  // Failing the third FindObjects call ends the load with that code, and the private key's
  // pairIndex is then 255.
  m_token.failAt = {{"FindObjects", {3, CKR_DEVICE_ERROR}}};
  EXPECT_EQ(Load(), CKR_DEVICE_ERROR);
  EXPECT_EQ(m_store.m_privateKeys[0].pairIndex, 255);
}

// The name comes from the first CN, else the O, else emailAddress; OU alone, truncated DER and a
// null pointer all give Error. Of two CNs the first wins, and a UTF-8 value comes back unchanged
// through utf8_string.
TEST(DisplayName, FirstOfCommonNameOrganisationEmail) {
  const struct {
    std::vector<std::pair<std::string, std::string>> entries;
    const char* text;
  } cases[] = {
      {{{"O", "Org"}, {"CN", "Common"}, {"CN", "Second"}}, "Common"},
      {{{"OU", "Unit"}, {"O", "Org"}, {"emailAddress", "a@b.c"}}, "Org"},
      {{{"emailAddress", "a@b.c"}}, "a@b.c"},
      {{{"OU", "Unit"}}, "Error"},
      {{{"CN", "J\xC3\xBCrgen"}}, "J\xC3\xBCrgen"},
  };
  for (const auto& c : cases) {
    const Bytes der = testsupport::DerName(c.entries);
    EXPECT_EQ(ConvertDERToString(der.data(), der.size()).utf8_string(), c.text);
  }
  const Bytes junk{0x30, 0x05, 0x01};
  EXPECT_EQ(ConvertDERToString(junk.data(), junk.size()), "Error");
  EXPECT_EQ(ConvertDERToString(nullptr, 0), "Error");
}

// Trailing zero bytes are dropped, but an all-zero ID keeps one byte and prints 00. Leading and
// inner zeros stay, so {0, 0x10, 0} prints 0010.
TEST(KeyIdText, TrailingZerosLeftOut) {
  const struct {
    Bytes id;
    const char* text;
  } cases[] = {{{0xAB, 0, 0}, "AB"}, {{0, 0, 0}, "00"}, {{1, 2, 3}, "010203"}, {{0, 0x10, 0}, "0010"}};
  for (const auto& c : cases) EXPECT_EQ(StringifiedByteArray(c.id.data(), c.id.size()), c.text);
}

}  // namespace
