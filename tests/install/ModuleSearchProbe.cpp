// Run from the bin/ folder of an installed tree: loads both modules the way
// the application does (from the lib/ folder beside bin/) and prints which
// files it found, what the two modules count and what the token module reads
// from the card in the first reader.
#include <cstdio>
#include <string>

#include <wx/init.h>

#include "Paths.h"
#include "Tavu5Cryptoki.h"
#include "TolmarPoll.h"

namespace {

std::string Trimmed(const CK_UTF8CHAR* text, size_t size) {
  std::string s(reinterpret_cast<const char*>(text), size);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

int Fail(const char* what) {
  std::printf("%s\n", what);
  return 1;
}

}  // namespace

int main() {
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  std::printf("token module: %s\n", tolmar::paths::TokenModuleFile().c_str());
  std::printf("polling module: %s\n", tolmar::paths::PollModuleFile().c_str());
  Tavu5Cryptoki token;
  TolmarPoll poll;
  if (!token.CheckCryptokiLibrary() || token.CheckFunctionList() != CKR_OK) return Fail("token module not loaded");
  if (!poll.CheckCryptokiLibrary() || poll.CheckFunctionList() != CKR_OK) return Fail("polling module not loaded");
  if (token.Initialize() != CKR_OK || poll.Initialize() != CKR_OK) return Fail("C_Initialize failed");
  CK_ULONG readers = 0, cards = 0;
  if (token.GetSlotList(CK_FALSE, nullptr, &readers) != CKR_OK || poll.GetSlotList(CK_TRUE, nullptr, &cards) != CKR_OK)
    return Fail("C_GetSlotList failed");
  std::printf("readers: %lu, cards: %lu\n", readers, cards);
  CK_TOKEN_INFO info;
  if (token.GetTokenInfo(0, &info) != CKR_OK) return Fail("C_GetTokenInfo failed");
  std::printf("first reader: %s %s\n", Trimmed(info.model, sizeof(info.model)).c_str(),
              Trimmed(info.serialNumber, sizeof(info.serialNumber)).c_str());
  token.Finalize();
  poll.Finalize();
  return 0;
}
