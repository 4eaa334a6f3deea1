// A module test with a virtual card in one slot, optionally initialised as a
// token through the module's own C_InitToken.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LoadedModule.h"
#include "VirtualCard.h"

namespace module {

inline CK_FUNCTION_LIST& P11() { return Get().table->standard; }

constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "29470381";  // the User PIN standard initialisation writes
constexpr const char* kLabel = "Rig Token";

inline CK_UTF8CHAR_PTR Bytes(const char* text) {
  return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text));
}
inline CK_ULONG Len(const char* text) { return std::char_traits<char>::length(text); }

class TokenRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    Get();
    ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
  }
  void TearDown() override { P11().C_Finalize(nullptr); }

  // A blank card of the class in the slot, listed by the module.
  rig::VirtualCard& Insert(int slot, unsigned cardClass, const std::string& serial) {
    const std::string name = "card" + std::to_string(cards.size());
    rig::CreateBlankCard(dir.File(name + ".state"), cardClass, serial);
    cards.push_back(std::make_unique<rig::VirtualCard>(slot, dir.File(name + ".state"), dir.File(name + ".trace")));
    cards.back()->Insert();
    CK_ULONG count = 0;
    P11().C_GetSlotList(CK_FALSE, nullptr, &count);
    return *cards.back();
  }

  static CK_RV InitToken(CK_SLOT_ID slot, const char* soPin = kSoPin) {
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, kLabel, Len(kLabel));
    return P11().C_InitToken(slot, Bytes(soPin), Len(soPin), label);
  }

  // A token initialised through the module, its information cached. Each
  // class is initialised once per program (it takes hundreds of commands);
  // later tests get a copy of that card.
  rig::VirtualCard& InsertToken(int slot, unsigned cardClass) {
    static std::map<unsigned, std::string> prepared;
    static rig::TempDir store;
    char serial[13];
    std::snprintf(serial, sizeof(serial), "0102030405%02X", cardClass & 0xFF);
    auto found = prepared.find(cardClass);
    if (found == prepared.end()) {
      rig::VirtualCard& card = Insert(slot, cardClass, serial);
      EXPECT_EQ(InitToken(slot), CKR_OK);
      card.Remove();
      const std::string saved = store.File(std::to_string(cardClass) + ".state");
      std::filesystem::copy_file(card.StateFile(), saved);
      found = prepared.emplace(cardClass, saved).first;
      cards.pop_back();
    }
    rig::VirtualCard& card = InsertCopy(slot, found->second);
    CK_TOKEN_INFO info;
    EXPECT_EQ(P11().C_GetTokenInfo(slot, &info), CKR_OK);
    return card;
  }

  // A card whose state is a copy of the saved one in the slot, listed by the
  // module.
  rig::VirtualCard& InsertCopy(int slot, const std::string& saved) {
    const std::string name = "card" + std::to_string(cards.size());
    std::filesystem::copy_file(saved, dir.File(name + ".state"), std::filesystem::copy_options::overwrite_existing);
    cards.push_back(std::make_unique<rig::VirtualCard>(slot, dir.File(name + ".state"), dir.File(name + ".trace")));
    cards.back()->Insert();
    CK_ULONG count = 0;
    P11().C_GetSlotList(CK_FALSE, nullptr, &count);
    return *cards.back();
  }

  CK_SESSION_HANDLE Open(CK_SLOT_ID slot, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(P11().C_OpenSession(slot, flags, nullptr, nullptr, &h), CKR_OK);
    return h;
  }

  CK_STATE State(CK_SESSION_HANDLE h) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(P11().C_GetSessionInfo(h, &info), CKR_OK);
    return info.state;
  }

  // Commands ("> ..." lines, without the marker) from trace line `from` on.
  static std::vector<std::string> Commands(const rig::VirtualCard& card, size_t from = 0) {
    std::vector<std::string> out;
    for (const std::string& line : card.Apdus())
      if (line.rfind("> ", 0) == 0) out.push_back(line.substr(2));
    return {out.begin() + static_cast<long>(std::min(from, out.size())), out.end()};
  }
  static size_t CommandCount(const rig::VirtualCard& card) { return Commands(card).size(); }
  // Command and answer lines from the `from`th such line on.
  static std::vector<std::string> ApdusFrom(const rig::VirtualCard& card, size_t from) {
    const auto all = card.Apdus();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }

  rig::TempDir dir;
  std::vector<std::unique_ptr<rig::VirtualCard>> cards;
};

}  // namespace module
