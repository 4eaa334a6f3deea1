// A client that never asks for the token information: it loads the token
// module, logs in on a session of its own and then opens more sessions on the
// slot, all at once or one in each of several threads, as signing clients do.
// Every later session must be a user session: it signs with the token's
// private key (CKM_SHA256_RSA_PKCS over "message S N", written to
// OUT-DIR/S-N.sig) and makes a private session object.
//
//   tavu5-session-client MODULE SLOT USER-PIN OUT-DIR sessions|threads COUNT ro|rw
//
// Exit code 0 when every session did all of it; otherwise 1, with what went
// wrong on the error output.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSignatures = 2;

CK_FUNCTION_LIST* p11 = nullptr;
CK_SLOT_ID slotID = 0;
CK_FLAGS sessionFlags = CKF_SERIAL_SESSION;
std::string outDir;
std::mutex failures;
bool failed = false;

bool Check(CK_RV rv, const std::string& what) {
  if (rv == CKR_OK) return true;
  std::lock_guard<std::mutex> lock(failures);
  std::fprintf(stderr, "tavu5-session-client: %s answered 0x%lX\n", what.c_str(), rv);
  failed = true;
  return false;
}

bool Expect(bool holds, const std::string& what) {
  if (holds) return true;
  std::lock_guard<std::mutex> lock(failures);
  std::fprintf(stderr, "tavu5-session-client: %s\n", what.c_str());
  failed = true;
  return false;
}

// A session opened after the log-in, which must be a user session; 0 when
// it could not be opened.
CK_SESSION_HANDLE OpenSession(int number) {
  const std::string name = "session " + std::to_string(number);
  CK_SESSION_HANDLE h = 0;
  if (!Check(p11->C_OpenSession(slotID, sessionFlags, nullptr, nullptr, &h), name + ": C_OpenSession")) return 0;
  CK_SESSION_INFO info{};
  if (Check(p11->C_GetSessionInfo(h, &info), name + ": C_GetSessionInfo")) {
    const CK_STATE user = (sessionFlags & CKF_RW_SESSION) ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    Expect(info.state == user, name + ": state " + std::to_string(info.state) + ", not " + std::to_string(user));
  }
  return h;
}

// Signs with the token's private key and makes a private session object.
void UseSession(int number, CK_SESSION_HANDLE h) {
  const std::string name = "session " + std::to_string(number);
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &privateClass, sizeof(privateClass)}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  CK_ULONG found = 0;
  if (Check(p11->C_FindObjectsInit(h, search, 1), name + ": C_FindObjectsInit")) {
    Check(p11->C_FindObjects(h, &key, 1, &found), name + ": C_FindObjects");
    Check(p11->C_FindObjectsFinal(h), name + ": C_FindObjectsFinal");
  }
  if (Expect(found == 1, name + ": no private key found")) {
    for (int n = 1; n <= kSignatures; ++n) {
      const std::string message = "message " + std::to_string(number) + " " + std::to_string(n);
      CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
      if (!Check(p11->C_SignInit(h, &mechanism, key), name + ": C_SignInit")) break;
      unsigned char signature[512];
      CK_ULONG length = sizeof(signature);
      auto* data = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(message.data()));
      if (!Check(p11->C_Sign(h, data, message.size(), signature, &length), name + ": C_Sign")) break;
      std::ofstream(outDir + "/" + std::to_string(number) + "-" + std::to_string(n) + ".sig", std::ios::binary)
          .write(reinterpret_cast<const char*>(signature), static_cast<std::streamsize>(length));
    }
  }

  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  char label[] = "private note";
  unsigned char value[] = {1, 2, 3, 4};
  CK_ATTRIBUTE note[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                         {CKA_TOKEN, &no, sizeof(no)},
                         {CKA_PRIVATE, &yes, sizeof(yes)},
                         {CKA_LABEL, label, sizeof(label) - 1},
                         {CKA_VALUE, value, sizeof(value)}};
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  Check(p11->C_CreateObject(h, note, 5, &object), name + ": C_CreateObject (private)");
}

void CloseSession(int number, CK_SESSION_HANDLE h) {
  Check(p11->C_CloseSession(h), "session " + std::to_string(number) + ": C_CloseSession");
}

// One thread of a threaded client: a session of its own for its whole life.
void Thread(int number) {
  if (CK_SESSION_HANDLE h = OpenSession(number)) {
    UseSession(number, h);
    CloseSession(number, h);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: tavu5-session-client MODULE SLOT USER-PIN OUT-DIR sessions|threads COUNT ro|rw\n");
    return 2;
  }
  slotID = std::strtoul(argv[2], nullptr, 10);
  outDir = argv[4];
  const std::string mode = argv[5];
  const int count = std::atoi(argv[6]);
  const std::string access = argv[7];
  if ((mode != "sessions" && mode != "threads") || count < 1 || (access != "ro" && access != "rw")) return 2;
  if (access == "rw") sessionFlags |= CKF_RW_SESSION;

  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "tavu5-session-client: %s\n", dlerror());
    return 1;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  if (!getList || !Check(getList(&p11), "C_GetFunctionList")) return 1;
  // Threads call in at once: the module locks for itself.
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  if (!Check(p11->C_Initialize(&args), "C_Initialize")) return 1;
  CK_ULONG slots = 0;
  Check(p11->C_GetSlotList(CK_TRUE, nullptr, &slots), "C_GetSlotList");

  // The log-in, on a session of its own that stays open.
  CK_SESSION_HANDLE login = 0;
  if (Check(p11->C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &login),
            "C_OpenSession (log-in)") &&
      Check(p11->C_Login(login, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(argv[3]), std::strlen(argv[3])),
            "C_Login")) {
    if (mode == "sessions") {
      // All open at once, then each used.
      std::vector<CK_SESSION_HANDLE> sessions;
      for (int i = 1; i <= count; ++i) sessions.push_back(OpenSession(i));
      for (int i = 1; i <= count; ++i)
        if (sessions[i - 1]) UseSession(i, sessions[i - 1]);
      for (int i = 1; i <= count; ++i)
        if (sessions[i - 1]) CloseSession(i, sessions[i - 1]);
    } else {
      std::vector<std::thread> threads;
      for (int i = 1; i <= count; ++i) threads.emplace_back(Thread, i);
      for (std::thread& t : threads) t.join();
    }
    Check(p11->C_Logout(login), "C_Logout");
  }
  Check(p11->C_CloseSession(login), "C_CloseSession (log-in)");
  Check(p11->C_Finalize(nullptr), "C_Finalize");
  return failed ? 1 : 0;
}
