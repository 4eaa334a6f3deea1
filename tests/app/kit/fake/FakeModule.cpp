// A small PKCS#11 module for the application's tests. Every entry appends one
// line to the file named by FAKE_P11_LOG ("<variant>:<entry> <arguments>",
// the caller's buffers in hex) and to the in-memory call record of its
// control (FakeControl.h), which also scripts answers, delays, a slot list
// and a proxy mode. Without a script the older switches apply: results from
// FAKE_<VARIANT>_RV_<entry> (hex or decimal), else CKR_OK;
//   FAKE_<VARIANT>_MODE=nulltable   C_GetFunctionList leaves the table empty
//   FAKE_<VARIANT>_SLOTS / _TOKENS  counts reported by C_GetSlotList
//   FAKE_<VARIANT>_PROXY=FILE       proxy mode from the first C_GetFunctionList
// Built as "token" (extended table with 12 vendor entries) and as "poll"
// (11 vendor entries and a null 80th), and without C_GetFunctionList.
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeControl.h"

#ifndef FAKE_VARIANT
#error "FAKE_VARIANT must name the module variant"
#endif

// extern "C" keeps the exported names unmangled and default visibility keeps them exported, so a
// loader can find them with dlsym by their plain names.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The vendor entries sit right behind the 68 standard entries.
static_assert(offsetof(CK_VEXA_FUNCTION_LIST, C_VEXA_SetTokenLabel) == offsetof(CK_FUNCTION_LIST, C_Initialize) + 68 * sizeof(void*),
              "C_VEXA_SetTokenLabel is the 69th entry");
// SetProxyLocked walks the extended list as one flat array of pointers starting at C_Initialize,
// so these two offsets must hold for that walk to line up entry by entry.
static_assert(offsetof(CK_VEXA_FUNCTION_LIST, C_VEXA_PINVerificationStatus) == offsetof(CK_FUNCTION_LIST, C_Initialize) + 79 * sizeof(void*),
              "C_VEXA_PINVerificationStatus is the 80th entry");

namespace {

// An unset variable and an empty one both give an empty text, and every caller treats empty as
// "not configured".
std::string Env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

// Builds the per-variant switch name, e.g. for the "poll" build VarName("SLOTS") gives
// "FAKE_POLL_SLOTS"; only ASCII lowercase letters are shifted to upper case.
std::string VarName(const char* suffix) {
  std::string upper = FAKE_VARIANT;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return "FAKE_" + upper + "_" + suffix;
}

// strtoull with base 0 takes "0xA0" as hex and "160" as decimal, both giving 0xA0; an unset switch
// means CKR_OK.
CK_RV EnvResult(const char* entry) {
  const std::string v = Env(VarName((std::string("RV_") + entry).c_str()));
  return v.empty() ? CKR_OK : static_cast<CK_RV>(std::strtoull(v.c_str(), nullptr, 0));
}

// Two upper-case hex digits per byte, e.g. bytes 0x0A 0xFF give "0AFF"; a null pointer gives
// "null" and a zero length gives an empty text.
std::string Hex(const void* data, size_t length) {
  if (data == nullptr) return "null";
  std::string out;
  char two[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", static_cast<const unsigned char*>(data)[i]);
    out += two;
  }
  return out;
}

std::string Num(unsigned long long v) { return std::to_string(v); }

// One text per attribute for the call record, e.g. type 3 with value bytes 01 02 gives
// "0x00000003=0102", and a null value buffer of length 16 gives "0x00000003=null/16"; a null
// template gives no texts.
std::vector<std::string> Template(CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  std::vector<std::string> out;
  for (CK_ULONG i = 0; attributes && i < count; ++i) {
    char type[24];
    std::snprintf(type, sizeof type, "0x%08lX=", static_cast<unsigned long>(attributes[i].type));
    out.push_back(type + (attributes[i].pValue ? Hex(attributes[i].pValue, attributes[i].ulValueLen)
                                               : "null/" + Num(attributes[i].ulValueLen)));
  }
  return out;
}

// Declared ahead because State's table member is initialised from it, before the entry functions
// it points at are defined.
CK_VEXA_FUNCTION_LIST MakeTable();

// The control's state, shared by the application's threads.
class State final : public fakep11::Control {
 public:
  // Handles restart at 1 after a reset, and SetProxyLocked(nullptr) rebuilds the table from the
  // fake's own entries only.
  void Reset() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.clear();
    m_delays.clear();
    m_slots.clear();
    m_sessions.clear();
    m_calls.clear();
    m_nextSession = 1;
    m_hook = nullptr;
    SetProxyLocked(nullptr);
  }
  // The whole queue is replaced, so answers left over from an earlier Script of the entry are
  // dropped.
  void Script(const std::string& entry, const std::vector<fakep11::Answer>& answers) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[entry] = std::deque<fakep11::Answer>(answers.begin(), answers.end());
  }
  // A stored 0 is kept in the map, but Begin skips the sleep for it.
  void SetDelay(const std::string& entry, unsigned milliseconds) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delays[entry] = milliseconds;
  }
  void SetSlots(const std::vector<fakep11::Slot>& slots) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots = slots;
  }
  // The module is loaded outside the lock so a slow load does not hold up calls already running;
  // the lock is taken only to swap the table.
  bool SetProxy(const std::string& moduleFile) override {
    if (moduleFile.empty()) {
      std::lock_guard<std::mutex> lock(m_mutex);
      SetProxyLocked(nullptr);
      return true;
    }
    // RTLD_NOW resolves every symbol at load time, so an unresolvable module fails here rather
    // than in a later call.
    void* handle = dlopen(moduleFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR table = nullptr;
    // On any failure the previous proxy, if any, stays in place.
    if (!get || get(&table) != CKR_OK || !table) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    SetProxyLocked(reinterpret_cast<CK_VEXA_FUNCTION_LIST*>(table));
    return true;
  }
  // Returns a copy, so the caller can read it while other threads go on recording calls.
  std::vector<fakep11::Call> Calls() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void ClearCalls() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }
  void SetCallHook(std::function<void(const fakep11::Call&)> hook) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
  }

  // Records a call, waits its delay and takes its scripted answer, if any.
  std::optional<fakep11::Answer> Begin(const char* entry, const std::string& args,
                                       std::vector<std::string> attributes = {}) {
    // The file line is written before the lock is taken, so file order across threads can differ
    // from the order in m_calls.
    WriteLogLine(entry, args);
    unsigned delay = 0;
    std::optional<fakep11::Answer> answer;
    std::function<void(const fakep11::Call&)> hook;
    // The record is built before the lock so the same value goes to m_calls and to the hook.
    fakep11::Call call{entry, args, std::move(attributes), static_cast<unsigned long>(pthread_self())};
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
      // The hook is copied under the lock so a concurrent SetCallHook cannot change it while it
      // runs.
      hook = m_hook;
      if (auto d = m_delays.find(entry); d != m_delays.end()) delay = d->second;
      // A queued answer is consumed even when it is kAsUsual; e.g. script {kAsUsual, {0xA0}}
      // leaves the first call to the default and makes the second return 0xA0.
      if (auto s = m_scripts.find(entry); s != m_scripts.end() && !s->second.empty()) {
        if (s->second.front().rv != fakep11::kUsualResult) answer = s->second.front();
        s->second.pop_front();
      }
    }
    // Outside the lock: the hook may ask the application, which may call in.
    if (hook) hook(call);
    // The answer was taken before the sleep, so a Script issued during the delay applies only to
    // later calls.
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return answer;
  }

  // Only the pointer is read under the lock; the entry then calls the proxied module without it,
  // so a slow forwarded call does not block other entries.
  CK_VEXA_FUNCTION_LIST* Proxy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proxy;
  }

  // The configured slots, under the lock; empty when none are configured.
  template <typename Fn>
  auto WithSlots(Fn fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return fn(m_slots);
  }
  bool HasSlots() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_slots.empty();
  }

  // Sessions of the configured slots: handles from a counter, never reused.
  CK_SESSION_HANDLE OpenSession(CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const CK_SESSION_HANDLE handle = m_nextSession++;
    m_sessions[handle] = Session{slot, false};
    return handle;
  }
  // False when the handle is unknown, so closing the same session twice fails the second time.
  bool CloseSession(CK_SESSION_HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.erase(handle) == 1;
  }
  // The logged-in state of a session: nullopt for an unknown handle.
  std::optional<bool> LoggedIn(CK_SESSION_HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sessions.find(handle);
    if (found == m_sessions.end()) return std::nullopt;
    return found->second.loggedIn;
  }
  std::optional<CK_SLOT_ID> SessionSlot(CK_SESSION_HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sessions.find(handle);
    if (found == m_sessions.end()) return std::nullopt;
    return found->second.slot;
  }
  bool SetLoggedIn(CK_SESSION_HANDLE handle, bool loggedIn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sessions.find(handle);
    if (found == m_sessions.end()) return false;
    found->second.loggedIn = loggedIn;
    return true;
  }

  // C_GetFunctionList hands out the address of table.standard; SetProxyLocked rewrites this
  // object's contents rather than replacing it, so that address stays the one callers use.
  CK_VEXA_FUNCTION_LIST table = MakeTable();

 private:
  struct Session {
    CK_SLOT_ID slot;
    bool loggedIn;
  };

  // The file is opened and closed for each line, created with mode 0600 if absent; O_APPEND makes
  // each single write land at the current end, and any failure is silently skipped.
  static void WriteLogLine(const char* entry, const std::string& args) {
    const std::string file = Env("FAKE_P11_LOG");
    if (file.empty()) return;
    // E.g. the "token" build logging C_GetSlotInfo gives "token:C_GetSlotInfo slot=1"; entries
    // without arguments get no trailing space.
    const std::string line = std::string(FAKE_VARIANT) + ":" + entry + (args.empty() ? "" : " " + args) + "\n";
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  }

  // The table the callers hold: the proxied module's entries, with the
  // fake's own over the entries it records.
  void SetProxyLocked(CK_VEXA_FUNCTION_LIST* proxy) {
    m_proxy = proxy;
    // MakeTable's entries stay null where the fake implements nothing, and those nulls decide
    // which proxied entries survive the merge.
    CK_VEXA_FUNCTION_LIST fresh = MakeTable();
    if (proxy) {
      CK_VEXA_FUNCTION_LIST merged = *proxy;
      auto* dst = reinterpret_cast<void**>(&merged.standard.C_Initialize);
      auto* own = reinterpret_cast<void**>(&fresh.standard.C_Initialize);
      constexpr size_t kEntries = (sizeof(CK_VEXA_FUNCTION_LIST) - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void*);
      // Every non-null own entry overwrites the proxied one, so recorded entries stay the fake's
      // (and forward through Proxy()), while entries the fake leaves null keep the proxied
      // module's function.
      for (size_t i = 0; i < kEntries; ++i)
        if (own[i]) dst[i] = own[i];
      fresh = merged;
      // The merged table reports the proxied module's version instead of the fake's 2.20.
      fresh.standard.version = proxy->standard.version;
    }
    table = fresh;
  }

  // Mutable so the const Calls() can lock it.
  mutable std::mutex m_mutex;
  // Per entry, the answers still to give, consumed from the front one per call.
  std::map<std::string, std::deque<fakep11::Answer>> m_scripts;
  std::map<std::string, unsigned> m_delays;
  std::vector<fakep11::Slot> m_slots;
  std::map<CK_SESSION_HANDLE, Session> m_sessions;
  std::vector<fakep11::Call> m_calls;
  std::function<void(const fakep11::Call&)> m_hook;
  CK_SESSION_HANDLE m_nextSession = 1;
  // The loaded module's own table, which the entries forward to; null when not proxying.
  CK_VEXA_FUNCTION_LIST* m_proxy = nullptr;
};

// One State per loaded module, built on first use; the entries and FakeP11_Control all reach it
// here.
State& S() {
  static State state;
  return state;
}

// Applies a scripted answer: its result, and its value to the one output.
template <typename T>
CK_RV Answered(const fakep11::Answer& answer, T* out) {
  // The value is written only when it is not -1 (or negative) and the caller gave an output
  // pointer; e.g. {CKR_OK, 3} on C_GetSlotList writes *count = 3 and returns CKR_OK.
  if (answer.out >= 0 && out) *out = static_cast<T>(answer.out);
  return answer.rv;
}
// For entries without a scalar output, the value of a scripted answer is ignored.
CK_RV Answered(const fakep11::Answer& answer) { return answer.rv; }

// In every entry: the record, then a script, then the proxy, then the fake.
#define FAKE_BEGIN(entry, args, ...)                                   \
  const std::optional<fakep11::Answer> scripted = S().Begin(entry, args, ##__VA_ARGS__); \
  CK_VEXA_FUNCTION_LIST* const real = scripted ? nullptr : S().Proxy()

CK_RV Initialize(CK_VOID_PTR args) {
  FAKE_BEGIN("C_Initialize", args ? "args" : "null");
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_Initialize(args);
  return EnvResult("C_Initialize");
}

CK_RV Finalize(CK_VOID_PTR args) {
  FAKE_BEGIN("C_Finalize", args ? "args" : "null");
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_Finalize(args);
  return EnvResult("C_Finalize");
}

// With configured slots this keeps the usual two-call pattern: a null list gets only the count,
// and a list too small gets the needed count with CKR_BUFFER_TOO_SMALL.
CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  FAKE_BEGIN("C_GetSlotList", "present=" + Num(present) + " list=" + (list ? "set" : "null"));
  if (scripted) return Answered(*scripted, count);
  if (real) return real->standard.C_GetSlotList(present, list, count);
  if (S().HasSlots()) {
    if (!count) return CKR_ARGUMENTS_BAD;
    return S().WithSlots([&](const std::vector<fakep11::Slot>& slots) {
      std::vector<CK_SLOT_ID> ids;
      for (const fakep11::Slot& slot : slots)
        if (!present || slot.hasToken) ids.push_back(slot.id);
      // The caller's capacity is saved before *count is overwritten with the needed size; e.g.
      // slots 1 (token) and 2 (empty) with present=true give ids {1}, and room 0 with a list
      // yields count 1 and CKR_BUFFER_TOO_SMALL.
      const CK_ULONG room = *count;
      *count = ids.size();
      if (!list) return CKR_OK;
      if (room < ids.size()) return CKR_BUFFER_TOO_SMALL;
      for (size_t i = 0; i < ids.size(); ++i) list[i] = ids[i];
      return CKR_OK;
    });
  }
  // The environment path only reports a count and never fills the list; e.g. FAKE_POLL_SLOTS=2
  // gives *count = 2, and a failing RV switch leaves *count untouched.
  const std::string n = Env(VarName(present ? "TOKENS" : "SLOTS"));
  const CK_RV rv = EnvResult("C_GetSlotList");
  if (rv == CKR_OK && count) *count = n.empty() ? 0 : std::strtoul(n.c_str(), nullptr, 0);
  return rv;
}

// Slot events: scripted (the slot written), else forwarded, else none, as
// no card goes or comes in the fake's slot list; FAKE_<VARIANT>_RV_ sets
// another answer.
CK_RV WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
  FAKE_BEGIN("C_WaitForSlotEvent", "flags=" + Num(flags));
  if (scripted) return Answered(*scripted, slot);
  if (real) return real->standard.C_WaitForSlotEvent(flags, slot, reserved);
  // On the fake's own path the slot output is never written, whatever the RV switch returns.
  return Env(VarName("RV_C_WaitForSlotEvent")).empty() ? CKR_NO_EVENT : EnvResult("C_WaitForSlotEvent");
}

// The configured slot, or nullopt.
std::optional<fakep11::Slot> FindSlot(CK_SLOT_ID id) {
  // Returns a copy of the slot so the caller can use it after the lock is released.
  return S().WithSlots([&](const std::vector<fakep11::Slot>& slots) -> std::optional<fakep11::Slot> {
    for (const fakep11::Slot& slot : slots)
      if (slot.id == id) return slot;
    return std::nullopt;
  });
}

// A scripted answer leaves *info untouched; only the proxy or the configured slots fill it.
CK_RV GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
  FAKE_BEGIN("C_GetSlotInfo", "slot=" + Num(id));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_GetSlotInfo(id, info);
  if (S().HasSlots()) {
    const std::optional<fakep11::Slot> slot = FindSlot(id);
    if (!slot) return CKR_SLOT_ID_INVALID;
    if (!info) return CKR_ARGUMENTS_BAD;
    *info = slot->info;
    // hasToken alone decides CKF_TOKEN_PRESENT; whatever that bit held in the configured info is
    // cleared first.
    info->flags = (info->flags & ~CKF_TOKEN_PRESENT) | (slot->hasToken ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
  }
  return EnvResult("C_GetSlotInfo");
}

// Checked in order: unknown slot, then empty slot, then a null output, so an empty slot reports
// CKR_TOKEN_NOT_PRESENT even with a null pointer.
CK_RV GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
  FAKE_BEGIN("C_GetTokenInfo", "slot=" + Num(id));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_GetTokenInfo(id, info);
  if (S().HasSlots()) {
    const std::optional<fakep11::Slot> slot = FindSlot(id);
    if (!slot) return CKR_SLOT_ID_INVALID;
    if (!slot->hasToken) return CKR_TOKEN_NOT_PRESENT;
    if (!info) return CKR_ARGUMENTS_BAD;
    *info = slot->token;
    return CKR_OK;
  }
  return EnvResult("C_GetTokenInfo");
}

// Beyond the record, no behaviour of its own: script, else proxy, else the environment result.
CK_RV SetPIN(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) {
  FAKE_BEGIN("C_SetPIN", "session=" + Num(s) + " old=" + Hex(oldPin, 32) + " oldLen=" + Num(oldLen) +
                             " new=" + Hex(newPin, 32) + " newLen=" + Num(newLen));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_SetPIN(s, oldPin, oldLen, newPin, newLen);
  return EnvResult("C_SetPIN");
}

// A scripted value lands in *s; with configured slots the handle comes from State's counter, else
// a successful environment result writes a fixed handle.
CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR s) {
  FAKE_BEGIN("C_OpenSession", "slot=" + Num(slot) + " flags=" + Num(flags) + " app=" + (app ? "set" : "null") +
                                  " notify=" + (notify ? "set" : "null"));
  if (scripted) return Answered(*scripted, s);
  if (real) return real->standard.C_OpenSession(slot, flags, app, notify, s);
  if (S().HasSlots()) {
    const std::optional<fakep11::Slot> found = FindSlot(slot);
    if (!found) return CKR_SLOT_ID_INVALID;
    if (!found->hasToken) return CKR_TOKEN_NOT_PRESENT;
    if (!s) return CKR_ARGUMENTS_BAD;
    *s = S().OpenSession(slot);
    return CKR_OK;
  }
  const CK_RV rv = EnvResult("C_OpenSession");
  if (rv == CKR_OK && s) *s = 77;
  return rv;
}

// With configured slots the result depends only on whether the handle is still open.
CK_RV CloseSession(CK_SESSION_HANDLE s) {
  FAKE_BEGIN("C_CloseSession", "session=" + Num(s));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_CloseSession(s);
  if (S().HasSlots()) return S().CloseSession(s) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
  return EnvResult("C_CloseSession");
}

// A session of the configured slots answers with its slot and state; one the
// fake does not know (closed, or never opened) is invalid.
CK_RV GetSessionInfo(CK_SESSION_HANDLE s, CK_SESSION_INFO_PTR info) {
  FAKE_BEGIN("C_GetSessionInfo", "session=" + Num(s));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_GetSessionInfo(s, info);
  if (S().HasSlots()) {
    const std::optional<CK_SLOT_ID> slot = S().SessionSlot(s);
    if (!slot) return CKR_SESSION_HANDLE_INVALID;
    if (!info) return CKR_ARGUMENTS_BAD;
    *info = CK_SESSION_INFO{};
    info->slotID = *slot;
    // value_or(false) covers a session closed by another thread between the two lookups; a
    // logged-in session reports the read-write user state.
    info->state = S().LoggedIn(s).value_or(false) ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    info->flags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
    return CKR_OK;
  }
  return EnvResult("C_GetSessionInfo");
}

// Only the record, script, proxy or environment result; the configured sessions are not touched
// here.
CK_RV CloseAllSessions(CK_SLOT_ID slot) {
  FAKE_BEGIN("C_CloseAllSessions", "slot=" + Num(slot));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_CloseAllSessions(slot);
  return EnvResult("C_CloseAllSessions");
}

CK_RV Logout(CK_SESSION_HANDLE s) {
  FAKE_BEGIN("C_Logout", "session=" + Num(s));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_Logout(s);
  // Marks the session public without checking it was logged in, so logging out a public session
  // still gives CKR_OK.
  if (S().HasSlots()) return S().SetLoggedIn(s, false) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
  return EnvResult("C_Logout");
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
  // The template goes into the call record so tests can compare the searched attributes.
  FAKE_BEGIN("C_FindObjectsInit", "session=" + Num(s) + " count=" + Num(count), Template(templ, count));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_FindObjectsInit(s, templ, count);
  return EnvResult("C_FindObjectsInit");
}

// By default answers at most two objects, e.g. max=5 gives *found = 2 with handles 100 and 101,
// max=1 gives one handle 100; a null object array still gets the count.
CK_RV FindObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR found) {
  FAKE_BEGIN("C_FindObjects", "session=" + Num(s) + " max=" + Num(max));
  if (scripted) return Answered(*scripted, found);
  if (real) return real->standard.C_FindObjects(s, objects, max, found);
  const CK_RV rv = EnvResult("C_FindObjects");
  if (rv == CKR_OK && found) {
    *found = max > 2 ? 2 : max;
    for (CK_ULONG i = 0; objects && i < *found; ++i) objects[i] = 100 + i;
  }
  return rv;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE s) {
  FAKE_BEGIN("C_FindObjectsFinal", "session=" + Num(s));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_FindObjectsFinal(s);
  return EnvResult("C_FindObjectsFinal");
}

CK_RV CreateObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
  FAKE_BEGIN("C_CreateObject", "session=" + Num(s) + " count=" + Num(count), Template(templ, count));
  if (scripted) return Answered(*scripted, object);
  if (real) return real->standard.C_CreateObject(s, templ, count, object);
  const CK_RV rv = EnvResult("C_CreateObject");
  // A successful default always hands back the same fixed handle, whatever the template.
  if (rv == CKR_OK && object) *object = 500;
  return rv;
}

CK_RV DestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
  FAKE_BEGIN("C_DestroyObject", "session=" + Num(s) + " object=" + Num(o));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_DestroyObject(s, o);
  return EnvResult("C_DestroyObject");
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
  FAKE_BEGIN("C_GetAttributeValue", "session=" + Num(s) + " object=" + Num(o) + " count=" + Num(count),
             Template(templ, count));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_GetAttributeValue(s, o, templ, count);
  return EnvResult("C_GetAttributeValue");
}

CK_RV SetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
  FAKE_BEGIN("C_SetAttributeValue", "session=" + Num(s) + " object=" + Num(o) + " count=" + Num(count),
             Template(templ, count));
  if (scripted) return Answered(*scripted);
  if (real) return real->standard.C_SetAttributeValue(s, o, templ, count);
  return EnvResult("C_SetAttributeValue");
}

// Vendor entries forward through the extended part of the proxied table.
CK_RV VexaSetTokenLabel(CK_SESSION_HANDLE s, CK_BYTE_PTR label, CK_ULONG len) {
  FAKE_BEGIN("C_VEXA_SetTokenLabel", "session=" + Num(s) + " label=" + Hex(label, 32) + " len=" + Num(len));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_SetTokenLabel(s, label, len);
  return EnvResult("C_VEXA_SetTokenLabel");
}

CK_RV VexaUnblockUserPIN(CK_SESSION_HANDLE s, CK_BYTE_PTR so, CK_ULONG soLen, CK_BYTE_PTR pin, CK_ULONG pinLen) {
  FAKE_BEGIN("C_VEXA_UnblockUserPIN", "session=" + Num(s) + " so=" + Hex(so, 16) + " soLen=" + Num(soLen) +
                                          " new=" + Hex(pin, 16) + " newLen=" + Num(pinLen));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_UnblockUserPIN(s, so, soLen, pin, pinLen);
  return EnvResult("C_VEXA_UnblockUserPIN");
}

// A null info is allowed and recorded as keyPairs=0.
CK_RV VexaInitToken(CK_BYTE flag, CK_SLOT_ID slot, CK_VEXA_TOKEN_INFO_PTR info) {
  FAKE_BEGIN("C_VEXA_InitToken",
             "flag=" + Num(flag) + " slot=" + Num(slot) + " keyPairs=" + Num(info ? info->ulMaxRsaKeyPairs : 0));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_InitToken(flag, slot, info);
  return EnvResult("C_VEXA_InitToken");
}

CK_RV VexaLoadCert(CK_SESSION_HANDLE s, const char* path, CK_BYTE_PTR password, CK_ULONG len) {
  // The path is logged with its terminating NUL, e.g. "a" becomes "6100"; a null path logs "null".
  FAKE_BEGIN("C_VEXA_LoadCert", "session=" + Num(s) + " path=" + Hex(path, path ? std::strlen(path) + 1 : 0) +
                                    " password=" + Hex(password, len + 1) + " len=" + Num(len));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_LoadCert(s, path, password, len);
  return EnvResult("C_VEXA_LoadCert");
}

// The serial buffer is never written by the fake itself; only the proxy fills it.
CK_RV VexaGetSerialNumber(CK_SLOT_ID slot, char* serial) {
  FAKE_BEGIN("C_VEXA_GetSerialNumber", "slot=" + Num(slot));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_GetSerialNumber(slot, serial);
  return EnvResult("C_VEXA_GetSerialNumber");
}

CK_RV VexaRefreshTokenFlag(CK_SLOT_ID slot) {
  FAKE_BEGIN("C_VEXA_RefreshTokenFlag", "slot=" + Num(slot));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_RefreshTokenFlag(slot);
  return EnvResult("C_VEXA_RefreshTokenFlag");
}

CK_RV VexaLogin(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_BYTE_PTR pin, CK_ULONG len) {
  FAKE_BEGIN("C_VEXA_Login",
             "session=" + Num(s) + " user=" + Num(user) + " pin=" + Hex(pin, 16) + " len=" + Num(len));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_Login(s, user, pin, len);
  // With configured slots any PIN and user type logs the session in; only the handle has to be
  // open.
  if (S().HasSlots()) return S().SetLoggedIn(s, true) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
  return EnvResult("C_VEXA_Login");
}

// The info output is never filled by the fake itself.
CK_RV VexaGetPinMinMax(CK_BYTE isSo, CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  FAKE_BEGIN("C_VEXA_GetPinMinMax", "so=" + Num(isSo) + " slot=" + Num(slot));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_GetPinMinMax(isSo, slot, info);
  return EnvResult("C_VEXA_GetPinMinMax");
}

CK_RV VexaFindPriPubKey(CK_SESSION_HANDLE s, CK_BYTE kind, CK_BYTE index, CK_BYTE_PTR out) {
  FAKE_BEGIN("C_VEXA_FindPriPubKey", "session=" + Num(s) + " kind=" + Num(kind) + " index=" + Num(index));
  if (scripted) return Answered(*scripted, out);
  if (real) return real->C_VEXA_FindPriPubKey(s, kind, index, out);
  const CK_RV rv = EnvResult("C_VEXA_FindPriPubKey");
  // By default the found index is the asked one plus one, e.g. index 0 gives 1; the CK_BYTE cast
  // turns index 255 into 0.
  if (rv == CKR_OK && out) *out = static_cast<CK_BYTE>(index + 1);
  return rv;
}

CK_RV VexaIsTokenReady(CK_SLOT_ID slot, void* reserved) {
  FAKE_BEGIN("C_VEXA_IsTokenReady", "slot=" + Num(slot) + " reserved=" + (reserved ? "set" : "null"));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_IsTokenReady(slot, reserved);
  return EnvResult("C_VEXA_IsTokenReady");
}

CK_RV VexaResetObjectFlags(CK_SLOT_ID slot) {
  FAKE_BEGIN("C_VEXA_ResetObjectFlags", "slot=" + Num(slot));
  if (scripted) return Answered(*scripted);
  if (real) return real->C_VEXA_ResetObjectFlags(slot);
  return EnvResult("C_VEXA_ResetObjectFlags");
}

#ifndef FAKE_POLL_TABLE
// Left out of the "poll" build, so its table keeps a null 80th entry and, in proxy mode, the
// proxied module's entry there.
CK_RV VexaPINVerificationStatus(CK_SESSION_HANDLE s, CK_BYTE_PTR status) {
  FAKE_BEGIN("C_VEXA_PINVerificationStatus", "session=" + Num(s));
  if (scripted) return Answered(*scripted, status);
  if (real) return real->C_VEXA_PINVerificationStatus(s, status);
  if (S().HasSlots()) {
    const std::optional<bool> loggedIn = S().LoggedIn(s);
    if (!loggedIn) return CKR_SESSION_HANDLE_INVALID;
    // Writes 1 for a logged-in session and 0 for a public one, matching VexaLogin and Logout
    // above.
    if (status) *status = *loggedIn ? 1 : 0;
    return CKR_OK;
  }
  const CK_RV rv = EnvResult("C_VEXA_PINVerificationStatus");
  if (rv == CKR_OK && status) *status = 1;
  return rv;
}
#endif

// Zeroed first so every entry not assigned below is null; SetProxyLocked relies on those nulls to
// keep proxied entries.
CK_VEXA_FUNCTION_LIST MakeTable() {
  CK_VEXA_FUNCTION_LIST t;
  std::memset(&t, 0, sizeof t);
  t.standard.version = {2, 20};
  t.standard.C_Initialize = Initialize;
  t.standard.C_Finalize = Finalize;
  t.standard.C_GetSlotList = GetSlotList;
  t.standard.C_GetSlotInfo = GetSlotInfo;
  t.standard.C_WaitForSlotEvent = WaitForSlotEvent;
  t.standard.C_GetTokenInfo = GetTokenInfo;
  t.standard.C_SetPIN = SetPIN;
  t.standard.C_OpenSession = OpenSession;
  t.standard.C_CloseSession = CloseSession;
  t.standard.C_CloseAllSessions = CloseAllSessions;
  t.standard.C_GetSessionInfo = GetSessionInfo;
  t.standard.C_Logout = Logout;
  t.standard.C_FindObjectsInit = FindObjectsInit;
  t.standard.C_FindObjects = FindObjects;
  t.standard.C_FindObjectsFinal = FindObjectsFinal;
  t.standard.C_CreateObject = CreateObject;
  t.standard.C_DestroyObject = DestroyObject;
  t.standard.C_GetAttributeValue = GetAttributeValue;
  t.standard.C_SetAttributeValue = SetAttributeValue;
  t.C_VEXA_SetTokenLabel = VexaSetTokenLabel;
  t.C_VEXA_UnblockUserPIN = VexaUnblockUserPIN;
  t.C_VEXA_InitToken = VexaInitToken;
  t.C_VEXA_LoadCert = VexaLoadCert;
  t.C_VEXA_GetSerialNumber = VexaGetSerialNumber;
  t.C_VEXA_RefreshTokenFlag = VexaRefreshTokenFlag;
  t.C_VEXA_Login = VexaLogin;
  t.C_VEXA_GetPinMinMax = VexaGetPinMinMax;
  t.C_VEXA_FindPriPubKey = VexaFindPriPubKey;
  t.C_VEXA_IsTokenReady = VexaIsTokenReady;
  t.C_VEXA_ResetObjectFlags = VexaResetObjectFlags;
#ifndef FAKE_POLL_TABLE
  t.C_VEXA_PINVerificationStatus = VexaPINVerificationStatus;
#endif
  return t;
}

}  // namespace

// Matches FakeP11_ControlFn, so a test can dlsym this name and script the State of that very
// module instance.
FAKE_EXPORT fakep11::Control* FakeP11_Control(void) { return &S(); }

#ifndef FAKE_NO_GETFUNCTIONLIST
FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  static std::once_flag proxyFromEnvironment;
  // The PROXY switch is read only on the first call; a file that cannot be loaded leaves the fake
  // answering on its own, and later changes to the variable are ignored.
  std::call_once(proxyFromEnvironment, [] {
    const std::string proxy = Env(VarName("PROXY"));
    if (!proxy.empty()) S().SetProxy(proxy);
  });
  // Recorded after the proxy is set up, so the proxied module's own C_GetFunctionList never
  // appears in the record.
  const std::optional<fakep11::Answer> scripted = S().Begin("C_GetFunctionList", "");
  // All callers share the one table, so a later SetProxy or Reset changes what they call; in
  // nulltable mode the pointer is null but the result is still returned.
  if (list) *list = Env(VarName("MODE")) == "nulltable" ? nullptr : &S().table.standard;
  // Only the result of a scripted answer is used here; its value is ignored.
  return scripted ? scripted->rv : EnvResult("C_GetFunctionList");
}
#else
// The build without C_GetFunctionList exports this instead, so a loader looking that name up finds
// nothing while the library still has one recorded entry.
FAKE_EXPORT CK_RV C_SomethingElse(void) {
  S().Begin("C_SomethingElse", "");
  return EnvResult("C_SomethingElse");
}
#endif
