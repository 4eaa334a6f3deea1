// Attribute modification on virtual tokens of both card sizes: the records
// rewritten on the card, data objects moving between places, and the
// attributes that may not change.
#include "ObjectsRig.h"

namespace {

using namespace objtest;

class Modify : public ObjectsRig, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Modify, CertificateLabelAndDefaultFlag) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  const Octets value = Random(60);
  Tmpl t = Certificate(true, "Short", value);
  MustCreate(h, t);
  CK_OBJECT_HANDLE cert = FindOne(h, CKO_CERTIFICATE, "Short");
  const std::string longer = "A label much longer than the first";
  ASSERT_EQ(Set(h, cert, Tmpl().Str(CKA_LABEL, longer)), CKR_OK);
  EXPECT_EQ(Get(h, cert, CKA_LABEL), Text(longer));

  size_t mark = CommandCount(*card);
  ASSERT_EQ(Set(h, cert, Tmpl().Bool(CKA_DEFAULT_CERT, true)), CKR_OK);
  // Record 1 of the CDF rewritten with the flags byte 0x40 | 0x10.
  bool flagged = false;
  for (const auto& c : CommandsFrom(mark))
    flagged |= c.rfind("00 DC 01 04", 0) == 0 && c.find("03 02 06 50") != std::string::npos;
  EXPECT_TRUE(flagged);
  ReloadByCounter();
  cert = FindOne(h, CKO_CERTIFICATE, longer);
  EXPECT_EQ(Get(h, cert, CKA_DEFAULT_CERT), B(true));
  EXPECT_EQ(Get(h, cert, CKA_VALUE), value);
  ASSERT_EQ(Set(h, cert, Tmpl().Bool(CKA_DEFAULT_CERT, false)), CKR_OK);
  ReloadByCounter();
  cert = FindOne(h, CKO_CERTIFICATE, longer);
  EXPECT_EQ(Get(h, cert, CKA_DEFAULT_CERT), B(false));

  // The certificate itself cannot change on the card, and the refused call
  // leaves the object in memory as it was.
  const Octets other = Random(60);
  EXPECT_EQ(Set(h, cert, Tmpl().Raw(CKA_VALUE, other)), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(Get(h, cert, CKA_VALUE), value);
  ReloadByCounter();
  EXPECT_EQ(Get(h, FindOne(h, CKO_CERTIFICATE, longer), CKA_VALUE), value);
}

TEST_P(Modify, WhatMayNotChange) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  Tmpl d = Data(false, "d", Random(4));
  const CK_OBJECT_HANDLE data = MustCreate(h, d);
  Tmpl k;
  k.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Str(CKA_LABEL, "k");
  k.Bool(CKA_EXTRACTABLE, false).Raw(CKA_VALUE, Random(16));
  const CK_OBJECT_HANDLE key = MustCreate(h, k);
  Tmpl s;
  s.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Str(CKA_LABEL, "s").Bool(CKA_SENSITIVE, true);
  s.Raw(CKA_VALUE, Random(16));
  const CK_OBJECT_HANDLE sensitive = MustCreate(h, s);
  Tmpl fixed = Data(false, "fixed", Random(4));
  fixed.Bool(CKA_MODIFIABLE, false);
  const CK_OBJECT_HANDLE readOnly = MustCreate(h, fixed);

  struct Case {
    const char* name;
    CK_OBJECT_HANDLE object;
    Tmpl change;
    CK_RV rv;
  };
  std::vector<Case> cases;
  cases.push_back({"class", data, Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE), CKR_ATTRIBUTE_READ_ONLY});
  cases.push_back({"token", data, Tmpl().Bool(CKA_TOKEN, true), CKR_ATTRIBUTE_READ_ONLY});
  cases.push_back({"key type", key, Tmpl().Ulong(CKA_KEY_TYPE, CKK_DES), CKR_ATTRIBUTE_READ_ONLY});
  cases.push_back({"key value", key, Tmpl().Raw(CKA_VALUE, Random(16)), CKR_ATTRIBUTE_READ_ONLY});
  cases.push_back({"extractable again", key, Tmpl().Bool(CKA_EXTRACTABLE, true), CKR_ATTRIBUTE_READ_ONLY});
  cases.push_back({"no longer sensitive", sensitive, Tmpl().Bool(CKA_SENSITIVE, false), CKR_ATTRIBUTE_READ_ONLY});
  cases.push_back({"label then class", data, Tmpl().Str(CKA_LABEL, "zz").Ulong(CKA_CLASS, 2), CKR_ATTRIBUTE_READ_ONLY});
  cases.push_back({"not modifiable", readOnly, Tmpl().Str(CKA_LABEL, "x"), CKR_ATTRIBUTE_READ_ONLY});
  cases.push_back({"null value", data, Tmpl().Entry(CK_ATTRIBUTE{CKA_LABEL, nullptr, 4}), CKR_ARGUMENTS_BAD});
  for (Case& c : cases) EXPECT_EQ(Set(h, c.object, c.change), c.rv) << c.name;
  // Nothing of a refused template was applied.
  EXPECT_EQ(Get(h, data, CKA_LABEL), Text("d"));
  EXPECT_EQ(GetUlong(h, data, CKA_CLASS), CKO_DATA);
  EXPECT_EQ(GetUlong(h, key, CKA_KEY_TYPE), CKK_AES);

  // Still allowed: a key made less extractable, and labels of any length.
  EXPECT_EQ(Set(h, key, Tmpl().Bool(CKA_EXTRACTABLE, false).Str(CKA_LABEL, std::string(100, 'L'))), CKR_OK);
  EXPECT_EQ(Get(h, key, CKA_LABEL), Text(std::string(100, 'L')));
  // A type the object lacks is not the object's: refused, with the label
  // before it, and nothing is added.
  EXPECT_EQ(Set(h, data, Tmpl().Str(CKA_LABEL, "zz").Str(CKA_SUBJECT, "nobody")), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(Get(h, data, CKA_LABEL), Text("d"));
  CK_RV rv = CKR_OK;
  Get(h, data, CKA_SUBJECT, &rv);
  EXPECT_EQ(rv, CKR_ATTRIBUTE_TYPE_INVALID);
}

TEST_P(Modify, DataObjectsRewriteInPlaceOrMove) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  const Octets e = Random(10);
  Tmpl first = Data(true, "D", Random(10));
  MustCreate(h, first);
  Tmpl second = Data(true, "E", e);
  MustCreate(h, second);
  CK_OBJECT_HANDLE d = FindOne(h, CKO_DATA, "D");

  // Same length: written over the old bytes at offset 0 of 4151.
  const Octets same = Random(10);
  size_t mark = CommandCount(*card);
  ASSERT_EQ(Set(h, d, Tmpl().Raw(CKA_VALUE, same)), CKR_OK);
  auto commands = CommandsFrom(mark);
  EXPECT_TRUE(Contains(commands, "00 A4 00 00 02 41 51"));
  EXPECT_TRUE(Contains(commands, "00 D6 00 00 0A " + Hex(same)));

  // Another length: removed, E repacked to offset 0, D appended after it.
  const Octets longer = Random(20);
  mark = CommandCount(*card);
  ASSERT_EQ(Set(h, d, Tmpl().Raw(CKA_VALUE, longer)), CKR_OK);
  commands = CommandsFrom(mark);
  EXPECT_TRUE(Contains(commands, "00 D6 00 00 0A " + Hex(e)));
  EXPECT_TRUE(Contains(commands, "00 D6 00 0A 14 " + Hex(longer)));
  ReloadByCounter();
  d = FindOne(h, CKO_DATA, "D");
  EXPECT_EQ(Get(h, d, CKA_VALUE), longer);
  EXPECT_EQ(Get(h, FindOne(h, CKO_DATA, "E"), CKA_VALUE), e);

  // Made private: the contents move to the start of 4152.
  mark = CommandCount(*card);
  ASSERT_EQ(Set(h, d, Tmpl().Bool(CKA_PRIVATE, true)), CKR_OK);
  commands = CommandsFrom(mark);
  const auto selectPrivate = std::find(commands.begin(), commands.end(), "00 A4 00 00 02 41 52");
  ASSERT_NE(selectPrivate, commands.end());
  EXPECT_TRUE(Contains(std::vector<std::string>(selectPrivate, commands.end()), "00 D6 00 00 14 " + Hex(longer)));
  ReloadByCounter();
  d = FindOne(h, CKO_DATA, "D");
  EXPECT_EQ(Get(h, d, CKA_PRIVATE), B(true));
  EXPECT_EQ(Get(h, d, CKA_VALUE), longer);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_TRUE(Find(h, Tmpl().Str(CKA_LABEL, "D")).empty());
}

TEST_P(Modify, KeyRecords) {
  const CK_SESSION_HANDLE h = UserSession(GetParam());
  Tmpl secret = TokenSecretKey("S", CKK_AES, Random(16));
  MustCreate(h, secret);
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl pub = PublicKey(rsa, "K");
  MustCreate(h, pub);
  Tmpl priv = PrivateKey(rsa, "K");
  MustCreate(h, priv);

  CK_OBJECT_HANDLE s = FindOne(h, CKO_SECRET_KEY, "S");
  EXPECT_EQ(Set(h, s, Tmpl().Str(CKA_LABEL, std::string(65, 'x'))), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(Set(h, s, Tmpl().Bool(CKA_PRIVATE, false)), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(Set(h, s, Tmpl().Bool(CKA_EXTRACTABLE, true)), CKR_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(Set(h, s, Tmpl().Raw(CKA_VALUE, Random(16))), CKR_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(Set(h, s, Tmpl().Ulong(CKA_VALUE_LEN, 32)), CKR_ATTRIBUTE_TYPE_INVALID);
  ASSERT_EQ(Set(h, s, Tmpl().Str(CKA_LABEL, "Renamed").Bool(CKA_ENCRYPT, false).Bool(CKA_SIGN, true)), CKR_OK);

  CK_OBJECT_HANDLE k = FindOne(h, CKO_PUBLIC_KEY, "K");
  EXPECT_EQ(Set(h, k, Tmpl().Raw(CKA_MODULUS, rsa.n)), CKR_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(Set(h, k, Tmpl().Bool(CKA_ENCRYPT, false)), CKR_ATTRIBUTE_VALUE_INVALID);
  ASSERT_EQ(Set(h, k, Tmpl().Bool(CKA_WRAP, false).Str(CKA_ID, "new-id")), CKR_OK);
  CK_OBJECT_HANDLE p = FindOne(h, CKO_PRIVATE_KEY, "K");
  EXPECT_EQ(Set(h, p, Tmpl().Bool(CKA_SIGN, false)), CKR_ATTRIBUTE_VALUE_INVALID);
  ASSERT_EQ(Set(h, p, Tmpl().Str(CKA_LABEL, "Private K")), CKR_OK);

  ReloadByCounter();
  s = FindOne(h, CKO_SECRET_KEY, "Renamed");
  EXPECT_EQ(Get(h, s, CKA_ENCRYPT), B(false));
  EXPECT_EQ(Get(h, s, CKA_SIGN), B(true));
  EXPECT_EQ(Get(h, s, CKA_DECRYPT), B(true));
  EXPECT_EQ(GetUlong(h, s, CKA_KEY_TYPE), CKK_AES);
  EXPECT_EQ(GetUlong(h, s, CKA_VALUE_LEN), 16u);
  k = FindOne(h, CKO_PUBLIC_KEY, "K");
  EXPECT_EQ(Get(h, k, CKA_WRAP), B(false));
  EXPECT_EQ(Get(h, k, CKA_ID), Text("new-id"));
  EXPECT_EQ(Get(h, k, CKA_ENCRYPT), B(true));
  p = FindOne(h, CKO_PRIVATE_KEY, "Private K");
  EXPECT_EQ(Get(h, p, CKA_MODULUS), rsa.n);
}

// What a token object answers in the process that changed it is what the
// card holds: every change, allowed or refused, is read back from the card
// (the slot's objects read again) and compared with what the process said.
// The records are the same on both card sizes: one is enough.
class ModifyToken : public ObjectsRig {};

TEST_F(ModifyToken, ObjectsAnswerWhatTheCardHolds) {
  const CK_SESSION_HANDLE h = UserSession(0x9540u);
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl data = Data(true, "D", Random(8));
  Tmpl cert = Certificate(true, "C", Random(40));
  Tmpl pub = PublicKey(rsa, "K");
  Tmpl priv = PrivateKey(rsa, "K");
  Tmpl secret = TokenSecretKey("S", CKK_AES, Random(16));
  for (Tmpl* t : {&data, &cert, &pub, &priv, &secret}) MustCreate(h, *t);
  ReloadByCounter();

  struct Row {
    CK_OBJECT_CLASS objectClass;
    const char* label;  // before the row
    Tmpl change;
    CK_RV rv;
  };
  std::vector<Row> rows;
  rows.push_back({CKO_PRIVATE_KEY, "K", Tmpl().Bool(CKA_PRIVATE, false), CKR_ATTRIBUTE_READ_ONLY});
  rows.push_back(
      {CKO_PRIVATE_KEY, "K", Tmpl().Str(CKA_LABEL, "K2").Bool(CKA_SENSITIVE, true), CKR_ATTRIBUTE_READ_ONLY});
  rows.push_back({CKO_PRIVATE_KEY, "K", Tmpl().Str(CKA_LABEL, "K2").Str(CKA_ID, "kid-2"), CKR_OK});
  rows.push_back({CKO_PUBLIC_KEY, "K", Tmpl().Bool(CKA_EXTRACTABLE, false), CKR_ATTRIBUTE_READ_ONLY});
  rows.push_back({CKO_PUBLIC_KEY, "K", Tmpl().Str(CKA_ID, "pub-2").Bool(CKA_WRAP, false), CKR_OK});
  rows.push_back({CKO_CERTIFICATE, "C", Tmpl().Str(CKA_APPLICATION, "app"), CKR_ATTRIBUTE_READ_ONLY});
  // A certificate's ID is its object ID on the card, a data object's object
  // ID its ID: both answer the new value.
  rows.push_back({CKO_CERTIFICATE, "C", Tmpl().Str(CKA_ID, "cert-2").Bool(CKA_DEFAULT_CERT, true), CKR_OK});
  rows.push_back({CKO_DATA, "D", Tmpl().Bool(CKA_SENSITIVE, true), CKR_ATTRIBUTE_READ_ONLY});
  rows.push_back({CKO_DATA, "D", Tmpl().Str(CKA_OBJECT_ID, "oid-2").Str(CKA_APPLICATION, "app-2"), CKR_OK});
  rows.push_back({CKO_SECRET_KEY, "S", Tmpl().Bool(CKA_NEVER_EXTRACTABLE, true), CKR_ATTRIBUTE_READ_ONLY});
  rows.push_back({CKO_SECRET_KEY, "S", Tmpl().Bool(CKA_DERIVE, true).Bool(CKA_WRAP, false), CKR_OK});

  const CK_ATTRIBUTE_TYPE watched[] = {
      CKA_LABEL,  CKA_ID,      CKA_OBJECT_ID, CKA_APPLICATION, CKA_PRIVATE, CKA_MODIFIABLE,  CKA_VALUE,
      CKA_DEFAULT_CERT, CKA_WRAP, CKA_ENCRYPT, CKA_DECRYPT,   CKA_SIGN,    CKA_VERIFY,      CKA_UNWRAP,
      CKA_DERIVE, CKA_SENSITIVE, CKA_EXTRACTABLE, CKA_NEVER_EXTRACTABLE, CKA_MODULUS};
  using Answers = std::map<CK_ATTRIBUTE_TYPE, std::pair<CK_RV, Octets>>;
  const auto answers = [&](CK_OBJECT_HANDLE o) {
    Answers all;
    for (CK_ATTRIBUTE_TYPE type : watched) {
      CK_RV rv = CKR_OK;
      const Octets value = Get(h, o, type, &rv);
      all[type] = {rv, value};
    }
    return all;
  };
  for (Row& row : rows) {
    const CK_OBJECT_HANDLE o = FindOne(h, row.objectClass, row.label);
    EXPECT_EQ(Set(h, o, row.change), row.rv) << row.label << " " << row.change.entries()[0].type;
    const Octets named = Get(h, o, CKA_LABEL);
    const std::string label(named.begin(), named.end());
    const Answers said = answers(o);
    ReloadByCounter();
    EXPECT_EQ(answers(FindOne(h, row.objectClass, label)), said) << row.label << " " << row.change.entries()[0].type;
  }
  // The private key kept its privacy: after a log-out it is not found.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_TRUE(Find(h, Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY)).empty());
}

// Objects this process has just made, before any search: a change of an
// attribute their record keeps and their template did not name is made on
// the card, as on an object a search found; another attribute they lack is
// not theirs (CKR_ATTRIBUTE_TYPE_INVALID), and nothing of that template is
// kept.
TEST_F(ModifyToken, ObjectsMadeHereTakeWhatTheirRecordKeeps) {
  const CK_SESSION_HANDLE h = UserSession(0x9540u);
  const RsaKey rsa = MakeRsaKey(1024);
  Tmpl data;
  data.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, false).Raw(CKA_VALUE, Random(8));
  const CK_OBJECT_HANDLE d = MustCreate(h, data);
  Tmpl cert = Certificate(true, "C", Random(40));
  const CK_OBJECT_HANDLE c = MustCreate(h, cert);
  Tmpl pub = PublicKey(rsa, "K");
  const CK_OBJECT_HANDLE k = MustCreate(h, pub);

  const Octets date = Text("20270131");
  EXPECT_EQ(Set(h, d, Tmpl().Str(CKA_LABEL, "D").Str(CKA_APPLICATION, "app")), CKR_OK);
  EXPECT_EQ(Set(h, c, Tmpl().Bool(CKA_DEFAULT_CERT, true)), CKR_OK);
  EXPECT_EQ(Set(h, k, Tmpl().Bool(CKA_WRAP, false)), CKR_OK);
  EXPECT_EQ(Set(h, c, Tmpl().Str(CKA_LABEL, "C2").Raw(CKA_START_DATE, date)), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(Set(h, k, Tmpl().Str(CKA_LABEL, "K2").Bool(CKA_TRUSTED, true)), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(Get(h, d, CKA_LABEL), Text("D"));
  EXPECT_EQ(Get(h, c, CKA_DEFAULT_CERT), B(true));
  EXPECT_EQ(Get(h, c, CKA_LABEL), Text("C"));
  EXPECT_EQ(Get(h, k, CKA_WRAP), B(false));
  EXPECT_EQ(Get(h, k, CKA_LABEL), Text("K"));

  // What the card holds, read again.
  ReloadByCounter();
  const CK_OBJECT_HANDLE found = FindOne(h, CKO_DATA, "D");
  EXPECT_EQ(Get(h, found, CKA_APPLICATION), Text("app"));
  EXPECT_EQ(Get(h, FindOne(h, CKO_CERTIFICATE, "C"), CKA_DEFAULT_CERT), B(true));
  EXPECT_EQ(Get(h, FindOne(h, CKO_PUBLIC_KEY, "K"), CKA_WRAP), B(false));
}

INSTANTIATE_TEST_SUITE_P(Cards, Modify, ::testing::Values(0x9540u, 0x9520u), ClassName);

}  // namespace
