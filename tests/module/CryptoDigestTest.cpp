// Digests of the loaded module: standard vectors, large and multi-part data
// against OpenSSL, the length protocol and the operation's life.
#include "CryptoRig.h"

namespace {

using module::Octets;
using module::P11;

// One mechanism under test: the PKCS#11 mechanism, the OpenSSL digest it is checked against, and
// hex strings that module::FromHex turns into the expected digests of "abc" and of empty input.
struct DigestCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  const EVP_MD* (*md)();
  const char* abc;    // digest of "abc"
  const char* empty;  // digest of no data
};

// Each test runs a single session, h, opened on a token of class 0x9540 inserted in slot 0. The
// other tests use it through Init, OneCall and L.
class Digests : public module::CryptoRig, public ::testing::WithParamInterface<DigestCase> {
 protected:
  void SetUp() override {
    CryptoRig::SetUp();
    InsertToken(0, 0x9540);
    h = Open(0);
  }
  // Starts the case's mechanism, which takes no parameters, on whichever session it is given. This
  // lets TwoSessionsDigestTheirOwnData start a digest on a second session too.
  CK_RV Init(CK_SESSION_HANDLE session) {
    CK_MECHANISM m{GetParam().mechanism, nullptr, 0};
    return P11().C_DigestInit(session, &m);
  }
  // Runs Init and then a single C_Digest into a 64-byte buffer. That is enough for SHA-512, the
  // longest digest listed. The buffer is trimmed to the length the module reports. EXPECT rather
  // than ASSERT lets the caller still compare whatever came back.
  Octets OneCall(const Octets& data) {
    EXPECT_EQ(Init(h), CKR_OK);
    Octets in = data, out(64);
    CK_ULONG length = out.size();
    EXPECT_EQ(P11().C_Digest(h, in.data(), in.size(), out.data(), &length), CKR_OK);
    out.resize(length);
    return out;
  }
  // The digest length comes from OpenSSL, not the module: 20 for SHA-1, 16 for MD5, 32 for
  // SHA-256, 64 for SHA-512.
  size_t L() const { return static_cast<size_t>(EVP_MD_get_size(GetParam().md())); }

  CK_SESSION_HANDLE h = 0;
};

TEST_P(Digests, StandardVectors) {
  EXPECT_EQ(OneCall(module::Text("abc")), module::FromHex(GetParam().abc));
  EXPECT_EQ(OneCall({}), module::FromHex(GetParam().empty));
}

TEST_P(Digests, LargeAndMultiPartDataEqualOpenSsl) {
  // More than three pieces of 65535 bytes in one call.
  const Octets big = module::RandomBytes(200000);
  // Three pieces of 65535 bytes make 196605, so 200000 bytes need a fourth, partial piece of 3395.
  EXPECT_EQ(OneCall(big), module::Digest(GetParam().md(), big));

  // Parts given to C_DigestUpdate are part of a following C_Digest.
  ASSERT_EQ(Init(h), CKR_OK);
  Octets ab = module::Text("ab"), c = module::Text("c"), out(64);
  ASSERT_EQ(P11().C_DigestUpdate(h, ab.data(), ab.size()), CKR_OK);
  CK_ULONG length = out.size();
  ASSERT_EQ(P11().C_Digest(h, c.data(), c.size(), out.data(), &length), CKR_OK);
  out.resize(length);
  EXPECT_EQ(out, module::FromHex(GetParam().abc));

  // Update, update, final over uneven parts.
  ASSERT_EQ(Init(h), CKR_OK);
  // Splitting at 70001 gives parts of 70001 and 129999 bytes. Neither is a multiple of 65535, so
  // the module must carry partial pieces across updates.
  Octets first(big.begin(), big.begin() + 70001), second(big.begin() + 70001, big.end());
  ASSERT_EQ(P11().C_DigestUpdate(h, first.data(), first.size()), CKR_OK);
  ASSERT_EQ(P11().C_DigestUpdate(h, second.data(), second.size()), CKR_OK);
  out.assign(64, 0);
  length = out.size();
  ASSERT_EQ(P11().C_DigestFinal(h, out.data(), &length), CKR_OK);
  out.resize(length);
  EXPECT_EQ(out, module::Digest(GetParam().md(), big));
  // The caller's data stay as they were.
  EXPECT_EQ(module::Cat(first, second), big);
}

// A null buffer asks only for the length. A short buffer gets CKR_BUFFER_TOO_SMALL and the needed
// length. Neither ends the operation, so the third call on the same input must still succeed.
TEST_P(Digests, LengthProtocolKeepsTheDigestActive) {
  Octets abc = module::Text("abc");
  ASSERT_EQ(Init(h), CKR_OK);
  CK_ULONG length = 0;
  ASSERT_EQ(P11().C_Digest(h, abc.data(), abc.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, L());
  // One byte short: 19 for SHA-1, 31 for SHA-256.
  Octets out(L() - 1);
  length = out.size();
  EXPECT_EQ(P11().C_Digest(h, abc.data(), abc.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, L());
  out.assign(L(), 0);
  ASSERT_EQ(P11().C_Digest(h, abc.data(), abc.size(), out.data(), &length), CKR_OK);
  EXPECT_EQ(out, module::FromHex(GetParam().abc));
  // Delivered: the operation is over.
  EXPECT_EQ(P11().C_Digest(h, abc.data(), abc.size(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

  // The same protocol through C_DigestFinal, after the data went in with C_DigestUpdate.
  ASSERT_EQ(Init(h), CKR_OK);
  ASSERT_EQ(P11().C_DigestUpdate(h, abc.data(), abc.size()), CKR_OK);
  length = 0;
  ASSERT_EQ(P11().C_DigestFinal(h, nullptr, &length), CKR_OK);
  EXPECT_EQ(length, L());
  // Ten bytes is shorter than every listed digest; MD5, the shortest, needs 16.
  Octets small(10);
  length = small.size();
  EXPECT_EQ(P11().C_DigestFinal(h, small.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, L());
  out.assign(L(), 0);
  length = out.size();
  ASSERT_EQ(P11().C_DigestFinal(h, out.data(), &length), CKR_OK);
  EXPECT_EQ(out, module::FromHex(GetParam().abc));
  EXPECT_EQ(P11().C_DigestFinal(h, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

// The updates are interleaved, with h's text split after its fifth byte, and the other session is
// finalised first. Matching OpenSSL over each whole text shows that each session keeps its own
// running state.
TEST_P(Digests, TwoSessionsDigestTheirOwnData) {
  const CK_SESSION_HANDLE other = Open(0);
  ASSERT_EQ(Init(h), CKR_OK);
  ASSERT_EQ(Init(other), CKR_OK);
  Octets one = module::Text("first session"), two = module::Text("second session");
  ASSERT_EQ(P11().C_DigestUpdate(h, one.data(), 5), CKR_OK);
  ASSERT_EQ(P11().C_DigestUpdate(other, two.data(), two.size()), CKR_OK);
  ASSERT_EQ(P11().C_DigestUpdate(h, one.data() + 5, one.size() - 5), CKR_OK);
  Octets a(64), b(64);
  CK_ULONG la = a.size(), lb = b.size();
  ASSERT_EQ(P11().C_DigestFinal(other, b.data(), &lb), CKR_OK);
  ASSERT_EQ(P11().C_DigestFinal(h, a.data(), &la), CKR_OK);
  a.resize(la);
  b.resize(lb);
  EXPECT_EQ(a, module::Digest(GetParam().md(), one));
  EXPECT_EQ(b, module::Digest(GetParam().md(), two));
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, Digests,
    ::testing::Values(
        DigestCase{"SHA_1", CKM_SHA_1, EVP_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d",
                   "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        DigestCase{"MD5", CKM_MD5, EVP_md5, "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{"SHA256", CKM_SHA256, EVP_sha256,
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"SHA512", CKM_SHA512, EVP_sha512,
                   "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd4"
                   "54d4423643ce80e2a9ac94fa54ca49f",
                   "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f6"
                   "3b931bd47417a81a538327af927da3e"}),
    [](const auto& info) { return std::string(info.param.name); });

class DigestErrors : public module::CryptoRig {};

// This token has class 0x9560, and SHA-384 is answered as a mechanism it does not offer for
// digesting.
TEST_F(DigestErrors, UnlistedMechanismsAndMissingInit) {
  InsertToken(0, 0x9560);
  const CK_SESSION_HANDLE h = Open(0);
  CK_MECHANISM sha384{CKM_SHA384, nullptr, 0};
  EXPECT_EQ(P11().C_DigestInit(h, &sha384), CKR_MECHANISM_INVALID);
  // A listed mechanism without the digest flag.
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(P11().C_DigestInit(h, &rsa), CKR_MECHANISM_INVALID);
  // With no digest started, all three digest calls report CKR_OPERATION_NOT_INITIALIZED.
  Octets data = module::Text("x"), out(64);
  CK_ULONG length = out.size();
  EXPECT_EQ(P11().C_Digest(h, data.data(), data.size(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(P11().C_DigestUpdate(h, data.data(), data.size()), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(P11().C_DigestFinal(h, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
  // h + 1000 is taken to be a handle no open session has.
  EXPECT_EQ(P11().C_DigestInit(h + 1000, &sha1), CKR_SESSION_HANDLE_INVALID);
  // C_DigestKey is refused as unsupported whatever key handle it is given.
  EXPECT_EQ(P11().C_DigestKey(h, 1), CKR_FUNCTION_NOT_SUPPORTED);
  // A failed Init leaves no digest behind.
  ASSERT_EQ(P11().C_DigestInit(h, &sha1), CKR_OK);
  // The SHA-1 digest started just above is not kept once this Init is refused, so the following
  // Final finds nothing to finish.
  EXPECT_EQ(P11().C_DigestInit(h, &sha384), CKR_MECHANISM_INVALID);
  EXPECT_EQ(P11().C_DigestFinal(h, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

}  // namespace
