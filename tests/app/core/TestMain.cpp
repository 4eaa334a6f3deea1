// Test entry: the toolkit's base library initialised, and the application
// log's folder created under this test's TMPDIR so its lines can be read.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) mkdir((std::string(tmp) + "/pirell").c_str(), 0700);
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
