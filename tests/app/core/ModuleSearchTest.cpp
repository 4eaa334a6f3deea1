// Where the wrappers find the two modules by default: in the lib/ folder
// beside the executable's bin/ (this program sits in search/bin, the fake
// modules in search/lib), unless QUENTA_MODULE_DIR names a folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Paths.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarPoll.h"

namespace {

class ModuleSearch : public testing::Test {
 protected:
  void SetUp() override { unsetenv("QUENTA_MODULE_DIR"); }
  static std::string LibFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() + "/lib";
  }
  testsupport::TempDir m_tmp;
  testsupport::ScopedEnv m_calls{"FAKE_P11_LOG", m_tmp / "calls.txt"};
};

TEST_F(ModuleSearch, BothModulesComeFromTheLibFolderBesideTheExecutable) {
  EXPECT_EQ(tolmar::paths::TokenModuleFile(), LibFolder() + "/libtavu5pkcs11.so");
  EXPECT_EQ(tolmar::paths::PollModuleFile(), LibFolder() + "/libtolmarpoll.so");
  Tavu5Cryptoki cryptoki;
  ASSERT_TRUE(cryptoki.CheckCryptokiLibrary());
  EXPECT_EQ(cryptoki.CheckFunctionList(), 0u);
  TolmarPoll poll;
  ASSERT_TRUE(poll.CheckCryptokiLibrary());
  EXPECT_EQ(poll.CheckFunctionList(), 0u);
  EXPECT_EQ(testsupport::ReadFile(m_tmp / "calls.txt"), "token:C_GetFunctionList\npoll:C_GetFunctionList\n");
}

TEST_F(ModuleSearch, TheEnvironmentsFolderComesFirst) {
  testsupport::ScopedEnv dir("QUENTA_MODULE_DIR", m_tmp.path());
  EXPECT_EQ(tolmar::paths::TokenModuleFile(), m_tmp / "libtavu5pkcs11.so");
  EXPECT_EQ(tolmar::paths::PollModuleFile(), m_tmp / "libtolmarpoll.so");
  Tavu5Cryptoki cryptoki;  // nothing there
  EXPECT_FALSE(cryptoki.CheckCryptokiLibrary());
}

}  // namespace
