// The token module, as built, writes its log where the settings dialog's
// PKCS#11 logging save told it to. A program of its own: the module reads
// its switch files once, when it is loaded.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include "PkcsLogging.h"
#include "TestSupport.h"
#include "TolmarSettings.h"

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

TEST(ModuleLog, TokenModuleLogsAtTheSavedLocation) {
  const char* module = std::getenv("TOLMAR_REAL_TOKEN_MODULE");
  ASSERT_NE(module, nullptr);
  // The module takes at most 99 bytes of the path: a short folder of its own.
  const std::unique_ptr<TempDir> shortLogs = [] {
    ScopedEnv shortTmp("TMPDIR", "/tmp");
    return std::make_unique<TempDir>();
  }();
  const TempDir& logs = *shortLogs;
  TempDir dir;
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  ScopedEnv tmp("TMPDIR", dir.path());
  const std::string logFile = logs / "token module.log";

  TolmarSettings settings(true);
  tolmar::pkcslog::SavePkcsLogging(settings, {false, wxString(), true, wxString::FromUTF8(logFile.c_str())});
  ASSERT_EQ(ReadFile(dir / "config/Vexa PKCS/config64.txt"), "1");
  ASSERT_FALSE(testsupport::Exists(logFile));

  void* library = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  ASSERT_NE(getFunctionList, nullptr);
  CK_FUNCTION_LIST_PTR functions = nullptr;
  ASSERT_EQ(getFunctionList(&functions), CKR_OK);
  functions->C_Initialize(nullptr);
  CK_INFO info{};
  EXPECT_EQ(functions->C_GetInfo(&info), CKR_OK);
  functions->C_Finalize(nullptr);

  const std::string log = ReadFile(logFile);
  EXPECT_NE(log.find("C_Initialize() Enter"), std::string::npos) << log;
  EXPECT_NE(log.find("C_GetInfo() Enter"), std::string::npos) << log;
  EXPECT_EQ(testsupport::FileMode(logFile), 0600u);
  dlclose(library);
}

}  // namespace
