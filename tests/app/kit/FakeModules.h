// The fake token and polling modules of the application's tests, reached
// from the test: scripted answers, delays, a slot list with slot and token
// information, a proxy in front of the real token module, and the record of
// every call with its arguments and templates.
//
//   kit::FakeModule token = kit::FakeModule::Token();       // tests/app/modules/libtavu5pkcs11.so
//   token->Reset();
//   token->Script("C_GetTokenInfo", {{0xE1}});
//   kit::FakeWorld world;                                   // both modules' slot lists at once
//   world.Set({kit::FakeSlotOf(0, "Reader A", kit::FakeToken("Token A", "TAVU5-64", "0000000000A1")),
//              kit::FakeSlotOf(1, "Reader B")});
//   kit::FakeModule proxy = kit::FakeModule::Proxy();       // tests/app/proxy/: forwards to build/lib
//   EXPECT_EQ(kit::Entries(token->Calls()), (std::vector<std::string>{"C_GetSlotList", ...}));
//
// The application loads the same files (QUENTA_MODULE_DIR: FakeModule::
// Folder() or ProxyFolder()), so the test and the application share one
// loaded module and its control. Modules stay loaded for the whole run:
// Reset() at the start of each test.
#pragma once

#include <string>
#include <vector>

#include "FakeControl.h"

namespace kit {

class FakeModule {
 public:
  // Loads (or finds) the fake module file and its control.
  explicit FakeModule(const std::string& file);
  static FakeModule Token();
  static FakeModule Poll();
  // The proxy-mode token module beside the real polling module.
  static FakeModule Proxy();
  // Folder of the fake token and polling modules.
  static std::string Folder();
  // Folder of the proxy token module and the real polling module.
  static std::string ProxyFolder();
  // The real token module the proxy forwards to.
  static std::string RealTokenModule();

  fakep11::Control* operator->() const { return m_control; }
  fakep11::Control& operator*() const { return *m_control; }
  const std::string& File() const { return m_file; }

 private:
  std::string m_file;
  fakep11::Control* m_control = nullptr;
};

// A blank-padded PKCS#11 text field.
void Pad(unsigned char* field, size_t size, const std::string& text);

// Token information as the real module reports an initialised token:
// CKF_TOKEN_INITIALIZED with RNG, log-in required and user PIN initialised,
// PIN lengths 4 to 8, 64 KB of public and private memory, version 1.00.
CK_TOKEN_INFO FakeToken(const std::string& label, const std::string& model, const std::string& serial,
                        CK_FLAGS extraFlags = 0);
// A slot with description, manufacturer "Virtual" and removable hardware
// flags; with a token when one is given.
fakep11::Slot FakeSlotOf(CK_SLOT_ID id, const std::string& description);
fakep11::Slot FakeSlotOf(CK_SLOT_ID id, const std::string& description, const CK_TOKEN_INFO& token);

// Both fake modules' slot lists, so that the polling module's counts match
// the token module's slots.
class FakeWorld {
 public:
  FakeWorld();
  void Set(const std::vector<fakep11::Slot>& slots);
  FakeModule& TokenModule() { return m_token; }
  FakeModule& PollModule() { return m_poll; }

 private:
  FakeModule m_token;
  FakeModule m_poll;
};

// The entry names of recorded calls, and the calls of one entry.
std::vector<std::string> Entries(const std::vector<fakep11::Call>& calls);
std::vector<fakep11::Call> CallsOf(const std::vector<fakep11::Call>& calls, const std::string& entry);

}  // namespace kit
