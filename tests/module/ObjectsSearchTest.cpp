// Object search on virtual tokens of both card sizes: errors, exact matching,
// the position across session and token objects, and what a session sees
// before and after log-in.
#include "ObjectsRig.h"

namespace {

using namespace objtest;

// The parameter is the class of the blank card the token is made on; each test passes it to
// UserSession, and one also passes it to InsertToken.
class Search : public ObjectsRig, public ::testing::WithParamInterface<unsigned> {};

// Checks that the find operation is refused before C_FindObjectsInit and after C_FindObjectsFinal,
// and that a refused init leaves no search running.
TEST_P(Search, ErrorsAndTheSearchLife) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  CK_OBJECT_HANDLE found[4];
  CK_ULONG count = 99;
  EXPECT_EQ(P11().C_FindObjects(h, found, 4, &count), CKR_OPERATION_NOT_INITIALIZED);
  // A refused call must leave the caller's count untouched, so the 99 set above survives.
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);

  // A class the module does not keep: refused, no search started.
  Tmpl hardware;
  hardware.Ulong(CKA_CLASS, CKO_HW_FEATURE);
  EXPECT_EQ(P11().C_FindObjectsInit(h, hardware.data(), hardware.size()), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(P11().C_FindObjects(h, found, 4, &count), CKR_OPERATION_NOT_INITIALIZED);

  Tmpl dangling;
  // An entry with a null value pointer but a length of 3 is refused as bad arguments; so is a null
  // template that claims one entry.
  dangling.Entry(CK_ATTRIBUTE{CKA_LABEL, nullptr, 3});
  EXPECT_EQ(P11().C_FindObjectsInit(h, dangling.data(), dangling.size()), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(P11().C_FindObjectsInit(h, nullptr, 1), CKR_ARGUMENTS_BAD);

  ASSERT_EQ(P11().C_FindObjectsInit(h, nullptr, 0), CKR_OK);
  // These refusals do not end the search: the call after them still succeeds on the same
  // operation.
  EXPECT_EQ(P11().C_FindObjects(h, found, 0, &count), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(P11().C_FindObjects(h, found, 4, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(P11().C_FindObjects(h, found, 4, &count), CKR_OK);
  // Nothing has been created yet, so the empty template finds no objects.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
  // The first final call ended the operation, so a second one has nothing to end.
  EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(P11().C_FindObjects(h, found, 4, &count), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(P11().C_FindObjectsInit(0xDEAD, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
}

// Labels are chosen so prefixes and extensions of one another ("Ke", "Key", "Kex", "Key 1") would
// collide under any matching looser than byte for byte equality.
TEST_P(Search, ValuesMatchExactlyAndRepeatsCountOnce) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  std::map<std::string, CK_OBJECT_HANDLE> made;
  for (const char* label : {"Key 1", "Ke", "Kex", "Key"}) {
    Tmpl t = Data(false, label, Random(3));
    made[label] = MustCreate(h, t);
  }
  EXPECT_EQ(Find(h, Tmpl().Str(CKA_LABEL, "Key")), std::vector<CK_OBJECT_HANDLE>{made["Key"]});
  EXPECT_EQ(Find(h, Tmpl().Str(CKA_LABEL, "Ke")), std::vector<CK_OBJECT_HANDLE>{made["Ke"]});
  // "K" is a prefix of every label and matches none of them.
  EXPECT_TRUE(Find(h, Tmpl().Str(CKA_LABEL, "K")).empty());
  // The same entry twice in a template counts once.
  EXPECT_EQ(Find(h, Tmpl().Str(CKA_LABEL, "Kex").Str(CKA_LABEL, "Kex").Ulong(CKA_CLASS, CKO_DATA)),
            std::vector<CK_OBJECT_HANDLE>{made["Kex"]});
  // Both entries must match: the label fits but the class does not.
  EXPECT_TRUE(Find(h, Tmpl().Str(CKA_LABEL, "Kex").Ulong(CKA_CLASS, CKO_CERTIFICATE)).empty());

  // A session secret key carries its own label and, behind it, the module's
  // blank one: only the first counts.
  Tmpl secret;
  secret.Ulong(CKA_CLASS, CKO_SECRET_KEY).Str(CKA_LABEL, "S").Raw(CKA_VALUE, Random(16));
  const CK_OBJECT_HANDLE key = MustCreate(h, secret);
  EXPECT_EQ(Find(h, Tmpl().Str(CKA_LABEL, "S")), std::vector<CK_OBJECT_HANDLE>{key});
  // A label of 64 spaces matches nothing, showing the blank label behind the key's own never
  // answers a search.
  EXPECT_TRUE(Find(h, Tmpl().Raw(CKA_LABEL, Octets(64, ' '))).empty());
  EXPECT_EQ(Find(h, Tmpl().Bool(CKA_EXTRACTABLE, true).Ulong(CKA_CLASS, CKO_SECRET_KEY)),
            std::vector<CK_OBJECT_HANDLE>{key});

  // Token objects by the vendor record index.
  Tmpl cert = Certificate(true, "C", Random(30));
  MustCreate(h, cert);
  // The test expects the first certificate made on the fresh token to sit at vendor index 1, and
  // finds exactly that one.
  const auto byKeyId = Find(h, Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE).Raw(CKA_KEY_ID, {1}));
  ASSERT_EQ(byKeyId.size(), 1u);
  EXPECT_EQ(Hex(Get(h, byKeyId[0], CKA_LABEL)), Hex(Text("C")));
}

TEST_P(Search, PositionCarriesAcrossSessionAndTokenObjects) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  const CK_SESSION_HANDLE other = Open(0);
  std::vector<CK_OBJECT_HANDLE> tokenObjects;
  for (const char* label : {"T1", "T2", "T3"}) {
    Tmpl t = Data(true, label, Random(5));
    MustCreate(h, t);
  }
  Tmpl a = Data(false, "mine", Random(2));
  const CK_OBJECT_HANDLE mine = MustCreate(h, a);
  Tmpl b = Data(false, "theirs", Random(2));
  const CK_OBJECT_HANDLE theirs = MustCreate(other, b);

  // One at a time: every object exactly once, session objects first.
  const auto oneByOne = Find(h, Tmpl(), 1);
  // Three token objects plus one session object from each of the two sessions give 5; h also sees
  // the other session's object.
  ASSERT_EQ(oneByOne.size(), 5u);
  EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(oneByOne.begin(), oneByOne.begin() + 2),
            (std::set<CK_OBJECT_HANDLE>{mine, theirs}));
  // Indices 2 to 4 follow the two session objects, so each must be a token object.
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(Get(h, oneByOne[i], CKA_TOKEN), B(true));
  // Five distinct handles show that fetching one per call never returns an object twice.
  EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(oneByOne.begin(), oneByOne.end()).size(), 5u);
  // Two at a time with a template: the same set.
  const auto data = Find(h, Tmpl().Ulong(CKA_CLASS, CKO_DATA), 2);
  EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(data.begin(), data.end()),
            std::set<CK_OBJECT_HANDLE>(oneByOne.begin(), oneByOne.end()));
  // The other session sees the same objects.
  EXPECT_EQ(Find(other, Tmpl(), 3).size(), 5u);

  // Without an array the call only counts; the search does not move.
  ASSERT_EQ(P11().C_FindObjectsInit(h, nullptr, 0), CKR_OK);
  CK_ULONG count = 0;
  // With no array, the count is capped at the maximum given: 3 of the 5.
  EXPECT_EQ(P11().C_FindObjects(h, nullptr, 3, &count), CKR_OK);
  EXPECT_EQ(count, 3u);
  std::vector<CK_OBJECT_HANDLE> all(10);
  // All 5 come back here, so the counting call above did not advance the position.
  EXPECT_EQ(P11().C_FindObjects(h, all.data(), 10, &count), CKR_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);

  // A closed session's objects leave with it.
  ASSERT_EQ(P11().C_CloseSession(other), CKR_OK);
  // The other session's object is gone: 5 become 4.
  EXPECT_EQ(Find(h, Tmpl()).size(), 4u);
  CK_ULONG size = 0;
  EXPECT_EQ(P11().C_GetObjectSize(h, theirs, &size), CKR_OBJECT_HANDLE_INVALID);
}

TEST_P(Search, PrivateObjectsNeedALoggedInUser) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  // The last argument makes this data object private, so it needs a logged-in user.
  Tmpl hidden = Data(false, "private", Random(4), true);
  const CK_OBJECT_HANDLE secret = MustCreate(h, hidden);
  Tmpl shown = Data(false, "public", Random(4));
  const CK_OBJECT_HANDLE open = MustCreate(h, shown);
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl pub = PublicKey(rsa, "K");
  MustCreate(h, pub);
  Tmpl priv = PrivateKey(rsa, "K");
  MustCreate(h, priv);
  // The private data object, the public one and both key halves give 4.
  EXPECT_EQ(Find(h, Tmpl()).size(), 4u);

  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  const auto visible = Find(h, Tmpl());
  // After log-out only the public data object and the public key stay visible.
  EXPECT_EQ(visible.size(), 2u);
  EXPECT_EQ(std::count(visible.begin(), visible.end(), secret), 0);
  EXPECT_EQ(std::count(visible.begin(), visible.end(), open), 1);
  EXPECT_TRUE(Find(h, Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY)).empty());
  CK_RV rv = CKR_OK;
  EXPECT_TRUE(Get(h, secret, CKA_VALUE, &rv).empty());
  // A hidden object answers as an invalid handle, as if it did not exist.
  EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  CK_ULONG size = 0;
  EXPECT_EQ(P11().C_GetObjectSize(h, secret, &size), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(P11().C_DestroyObject(h, secret), CKR_OBJECT_HANDLE_INVALID);

  ASSERT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
  // Session objects survive log-out and log-in: all 4 are visible again.
  EXPECT_EQ(Find(h, Tmpl()).size(), 4u);
  EXPECT_EQ(Get(h, secret, CKA_LABEL), Text("private"));
}

TEST_P(Search, ObjectsOfAnotherSlotStayThere) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  rig::VirtualCard& second = InsertToken(1, GetParam());
  (void)second;
  const CK_SESSION_HANDLE elsewhere = Open(1);
  Tmpl t = Data(false, "slot 1", Random(2));
  const CK_OBJECT_HANDLE o = MustCreate(elsewhere, t);
  // The object made in slot 1 does not appear to a session of slot 0.
  EXPECT_TRUE(Find(h, Tmpl()).empty());
  CK_RV rv = CKR_OK;
  Get(h, o, CKA_LABEL, &rv);
  // Its handle is also refused when used through slot 0's session.
  EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(Find(elsewhere, Tmpl()), std::vector<CK_OBJECT_HANDLE>{o});
}

// Each test runs once for each of the two card classes.
INSTANTIATE_TEST_SUITE_P(Cards, Search, ::testing::Values(0x9540u, 0x9520u), ClassName);

}  // namespace
