// Object entries when the card answers otherwise than usual: a refused key
// length, a refused deletion, and a symmetric key file whose access rules
// would have the module make it again.
#include "ObjectsScriptedRig.h"

namespace {

using namespace objscripted;

class CardAnswers : public ScriptedToken {
 protected:
  // Commands since the mark, on the first reader.
  static std::vector<std::string> Since(size_t mark) { return World::Get().CommandsFrom(mark, 0); }
  static bool Sent(const std::vector<std::string>& commands, const std::string& prefix) {
    for (const auto& c : commands)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
  static size_t Mark() { return World::Get().commands.size(); }
  // Answers the FCI of 4102 with the last two access rule bytes as given.
  static void SymmetricKeyFileRules(const std::string& lastTwo) {
    auto selected = std::make_shared<bool>(false);
    World::Get().intercept = [selected, lastTwo](const std::string& command) -> std::optional<std::string> {
      const bool fci = *selected && command.rfind("00 C0 00 00", 0) == 0;
      *selected = command == "00 A4 00 00 02 41 02";
      if (!fci) return std::nullopt;
      const Octets bytes = objtest::FromHex(command);
      const vcard::Bytes real = World::Get().readers[0].card->transmit(vcard::Bytes(bytes.begin(), bytes.end()));
      std::string answer = objtest::Hex(Octets(real.begin(), real.end()));
      // The access rules are the eight bytes after "8C 08".
      const size_t at = answer.find("8C 08 ");
      if (at != std::string::npos) answer.replace(at + 6 + 6 * 3, 5, lastTwo);
      return answer;
    };
  }
};

TEST_F(CardAnswers, RefusedKeyLengthGivesMinusTwo) {
  // A 16-byte key makes a 22-byte key record; the card refuses it.
  World::Get().intercept = [](const std::string& command) -> std::optional<std::string> {
    if (command.rfind("00 DC 01 04 16 81", 0) == 0) return std::string("6C 25");
    return std::nullopt;
  };
  CK_OBJECT_HANDLE o = 0x1234;
  EXPECT_EQ(Create(CKO_SECRET_KEY, true, "refused", Octets(16, 1), &o), static_cast<CK_RV>(-2));
  EXPECT_EQ(o, 0x1234u);
  World::Get().intercept = nullptr;
  EXPECT_TRUE(FindAll().empty());
}

TEST_F(CardAnswers, FailedDeletionIsReported) {
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(Create(CKO_CERTIFICATE, true, "kept", Octets(50, 7), &o), CKR_OK);
  const auto found = FindAll();
  ASSERT_EQ(found.size(), 1u);
  // The write that clears the object's bit in flags record 2 is refused.
  World::Get().intercept = [](const std::string& command) -> std::optional<std::string> {
    if (command.rfind("00 DC 02 04 14", 0) == 0) return std::string("65 81");
    return std::nullopt;
  };
  EXPECT_EQ(P11().C_DestroyObject(h, found[0]), CKR_DEVICE_ERROR);
  World::Get().intercept = nullptr;
  // The card still holds it, and so does the next search.
  const auto again = FindAll();
  ASSERT_EQ(again.size(), 1u);
  char label[8] = {};
  CK_ATTRIBUTE a{CKA_LABEL, label, sizeof(label)};
  EXPECT_EQ(P11().C_GetAttributeValue(h, again[0], &a, 1), CKR_OK);
  EXPECT_EQ(std::string(label, a.ulValueLen), "kept");
}

TEST_F(CardAnswers, SymmetricKeyFileIsMadeAgainOnlyWhileEmpty) {
  // Rules the wrong way round and no secret key yet: the file is made again
  // with them put right, then the key goes in.
  SymmetricKeyFileRules("FF 01");
  size_t mark = Mark();
  CK_OBJECT_HANDLE o = 0;
  EXPECT_EQ(Create(CKO_SECRET_KEY, true, "first", Octets(16, 1), &o), CKR_OK);
  auto sent = Since(mark);
  EXPECT_TRUE(Sent(sent, "00 E4 00 00 02 41 02"));
  const auto created = std::find_if(sent.begin(), sent.end(), [](const std::string& c) {
    return c.rfind("00 E0 ", 0) == 0 && c.find("83 02 41 02") != std::string::npos;
  });
  ASSERT_NE(created, sent.end());
  EXPECT_NE(created->find("8C 08 7F FF FF 03 03 01 01 FF"), std::string::npos) << *created;

  // With a key in it the file stays, and the new key is refused.
  mark = Mark();
  EXPECT_EQ(Create(CKO_SECRET_KEY, true, "second", Octets(16, 2), &o), CKR_DEVICE_ERROR);
  sent = Since(mark);
  EXPECT_FALSE(Sent(sent, "00 E4"));
  EXPECT_FALSE(Sent(sent, "00 E0"));
  World::Get().intercept = nullptr;
  EXPECT_EQ(FindAll().size(), 1u);
}

}  // namespace
