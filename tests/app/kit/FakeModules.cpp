/*
 * Loads fake module files by path, takes each one's control from its exported FakeP11_Control
 * entry, and builds the PKCS#11 slot and token records that tests hand to those controls. The
 * folders come from TOLMAR_TEST_MODULES when it is set and not empty, otherwise from the build's
 * default. FakeWorld gives one slot list to both the token and the polling module, so the two
 * agree. The last two helpers filter a control's recorded calls by entry name.
 */
#include "FakeModules.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kit {
namespace {

std::string TestModules() {
  const char* dir = std::getenv("TOLMAR_TEST_MODULES");
  // An empty TOLMAR_TEST_MODULES counts as unset, so the built-in folder is used then too.
  return dir && *dir ? dir : TOLMAR_KIT_TEST_MODULES;
}

}  // namespace

FakeModule::FakeModule(const std::string& file) : m_file(file) {
  // Never closed: the application's handle and this one are the same module.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A missing file throws at once with dlerror's text instead of leaving a null control.
  if (!handle) throw std::runtime_error("cannot load " + file + ": " + dlerror());
  auto control = reinterpret_cast<FakeP11_ControlFn>(dlsym(handle, "FakeP11_Control"));
  // A library without the FakeP11_Control export is refused rather than used.
  if (!control) throw std::runtime_error(file + " is not a fake module");
  // The control pointer is taken once here, and copies of this object share it.
  m_control = control();
}

std::string FakeModule::Folder() { return TestModules() + "/modules"; }

std::string FakeModule::ProxyFolder() { return TestModules() + "/proxy"; }

std::string FakeModule::RealTokenModule() { return TOLMAR_KIT_REAL_TOKEN_MODULE; }

FakeModule FakeModule::Token() { return FakeModule(Folder() + "/libtavu5pkcs11.so"); }

FakeModule FakeModule::Poll() { return FakeModule(Folder() + "/libtolmarpoll.so"); }

FakeModule FakeModule::Proxy() {
  FakeModule proxy(ProxyFolder() + "/libtavu5pkcs11.so");
  // When SetProxy cannot load the real module, this throws instead of returning the proxy.
  if (!proxy->SetProxy(RealTokenModule())) throw std::runtime_error("cannot load " + RealTokenModule());
  return proxy;
}

void Pad(unsigned char* field, size_t size, const std::string& text) {
  // The whole field is blanked first, then at most size bytes are copied, with no terminating
  // zero. A 40-character label in the 32-byte label field keeps only its first 32 characters.
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

CK_TOKEN_INFO FakeToken(const std::string& label, const std::string& model, const std::string& serial,
                        CK_FLAGS extraFlags) {
  CK_TOKEN_INFO token{};
  Pad(token.label, sizeof token.label, label);
  Pad(token.manufacturerID, sizeof token.manufacturerID, "Vexa");
  Pad(token.model, sizeof token.model, model);
  Pad(token.serialNumber, sizeof token.serialNumber, serial);
  // extraFlags are ORed onto the four fixed flags, so a caller can add flags but not remove them.
  token.flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED | extraFlags;
  token.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  token.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  token.ulMaxPinLen = 8;
  token.ulMinPinLen = 4;
  token.ulTotalPublicMemory = 65536;
  token.ulFreePublicMemory = 40000;
  token.ulTotalPrivateMemory = 65536;
  token.ulFreePrivateMemory = 40000;
  token.hardwareVersion = {1, 0};
  token.firmwareVersion = {1, 0};
  return token;
}

fakep11::Slot FakeSlotOf(CK_SLOT_ID id, const std::string& description) {
  fakep11::Slot slot;
  slot.id = id;
  Pad(slot.info.slotDescription, sizeof slot.info.slotDescription, description);
  Pad(slot.info.manufacturerID, sizeof slot.info.manufacturerID, "Virtual");
  // Neither overload puts CKF_TOKEN_PRESENT here; a token's presence is only in hasToken.
  slot.info.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
  return slot;
}

fakep11::Slot FakeSlotOf(CK_SLOT_ID id, const std::string& description, const CK_TOKEN_INFO& token) {
  fakep11::Slot slot = FakeSlotOf(id, description);
  slot.hasToken = true;
  slot.token = token;
  return slot;
}

FakeWorld::FakeWorld() : m_token(FakeModule::Token()), m_poll(FakeModule::Poll()) {}

void FakeWorld::Set(const std::vector<fakep11::Slot>& slots) {
  // The same list goes to both modules, so the polling module's counts match the token module's
  // slots.
  m_token->SetSlots(slots);
  m_poll->SetSlots(slots);
}

std::vector<std::string> Entries(const std::vector<fakep11::Call>& calls) {
  std::vector<std::string> entries;
  // Order and duplicates are kept, so an entry called twice appears twice.
  for (const fakep11::Call& call : calls) entries.push_back(call.entry);
  return entries;
}

std::vector<fakep11::Call> CallsOf(const std::vector<fakep11::Call>& calls, const std::string& entry) {
  std::vector<fakep11::Call> found;
  for (const fakep11::Call& call : calls)
    if (call.entry == entry) found.push_back(call);
  return found;
}

}  // namespace kit
