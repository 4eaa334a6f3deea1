// Scripting interface of the fake PKCS#11 modules (FakeModule.cpp). Each
// loaded fake module exports FakeP11_Control(); tests reach it through
// kit::FakeModule (FakeModules.h) rather than directly.
//
//   Script("C_VEXA_Login", {{0xA0}, {CKR_OK}});  // first call 0xA0, second 0, then the default
//   SetDelay("C_GetTokenInfo", 300);              // every call waits 300 ms first
//   SetSlots({...});                              // slot list, slot and token information
//   SetProxy(realModule);                         // forward what is not scripted
//   Calls();                                      // every call with its arguments and template
//   SetCallHook([](const Call& c) { ... });       // told of each call as it begins, on its thread
//
// The default of an entry: forwarded to the proxied module in proxy mode,
// else the fake's own answer (configured slots, or the FAKE_<VARIANT>_*
// environment switches of the older tests). Add members at the end only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <VexaPkcs11.h>

namespace fakep11 {

// One scripted answer: the result, and for entries with one scalar output
// (C_GetSlotList's count, C_WaitForSlotEvent's slot, C_OpenSession's handle,
// the status byte of C_VEXA_PINVerificationStatus, C_CreateObject's handle,
// C_FindObjects' count, C_VEXA_FindPriPubKey's index) the value written
// there; -1 writes nothing.
struct Answer {
  CK_RV rv = CKR_OK;
  long long out = -1;
};

// A scripted answer that leaves the call the entry's default (forwarded, or
// the fake's own), so that a script can answer a later call of the entry.
constexpr CK_RV kUsualResult = CKR_VENDOR_DEFINED | 0x0A5A5A5AUL;
constexpr Answer kAsUsual{kUsualResult, -1};

// A slot as the fake reports it; hasToken sets CKF_TOKEN_PRESENT.
struct Slot {
  CK_SLOT_ID id = 0;
  CK_SLOT_INFO info{};
  bool hasToken = false;
  CK_TOKEN_INFO token{};
};

// One recorded call: the entry, its arguments as text (buffers in hex,
// PINs included: the record is a test oracle) and, for the entries that take
// a template, one "TYPE=VALUE" text per attribute (hex, "null/LEN" without a
// value buffer).
struct Call {
  std::string entry;
  std::string args;
  std::vector<std::string> attributes;
  unsigned long thread = 0;  // pthread_self() of the caller
};

class Control {
 public:
  // Back to the start: no scripts, delays, slots or proxy; calls cleared.
  virtual void Reset() = 0;
  // Answers for the next calls of an entry, one per call; afterwards the
  // entry has its default again. A second Script of the entry replaces it.
  virtual void Script(const std::string& entry, const std::vector<Answer>& answers) = 0;
  // Every call of the entry sleeps this long before it answers (0: none).
  virtual void SetDelay(const std::string& entry, unsigned milliseconds) = 0;
  // The fake's own slot list; empty means the environment switches apply.
  virtual void SetSlots(const std::vector<Slot>& slots) = 0;
  // Forwards every entry that is not scripted to the module file's table;
  // false when it cannot be loaded. An empty name ends proxy mode.
  virtual bool SetProxy(const std::string& moduleFile) = 0;
  virtual std::vector<Call> Calls() const = 0;
  virtual void ClearCalls() = 0;
  // Told of every call as it begins (before its delay and answer), on the
  // caller's thread, so that a test can note what held at that moment;
  // nullptr removes it. Reset removes it too.
  virtual void SetCallHook(std::function<void(const Call&)> hook) = 0;

 protected:
  ~Control() = default;
};

}  // namespace fakep11

extern "C" {
typedef fakep11::Control* (*FakeP11_ControlFn)(void);
}
