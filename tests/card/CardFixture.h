// A card object bound to a reader whose PC/SC layer is scripted: each test
// lists the exact APDUs the card must receive and the answers it gives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Debug.h"
#include "FakePcsc.h"
#include "Reader.h"
#include "TokenState.h"

// Hex of length bytes counting up from first.
inline std::string HexSeq(size_t length, unsigned first = 0) {
  std::vector<unsigned char> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return Hex(bytes.data(), bytes.size());
}

inline std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

class CardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pcsc.connectResults = {SCARD_S_SUCCESS};
    reader = std::make_unique<ReaderClass>(&dc, ReaderClass::Variant::Token, pcsc);
    reader->ListReaders();
    ASSERT_TRUE(reader->Connect(0, false, false));
    token.PinCache = &cache;
  }

  template <class Card>
  void BindCard(Card& card, uint16_t version) {
    card.Bind(reader.get(), reader->SlotHandle(0), &dc, &token, version);
  }

  void Expect(const std::string& command, const std::string& response) {
    pcsc.script.push_back({command, SCARD_S_SUCCESS, response});
  }
  void ExpectFailure(const std::string& command, LONG result) { pcsc.script.push_back({command, result, ""}); }

  // Every scripted exchange was used.
  void ExpectScriptDone() { EXPECT_TRUE(pcsc.script.empty()) << pcsc.script.size() << " exchanges not sent"; }

  FakePcsc pcsc;
  std::unique_ptr<ReaderClass> reader;
  CPinCache cache;
  CTokenInfo token;
};
