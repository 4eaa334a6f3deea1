// A translation source (.po) read as its msgid -> msgstr table, for tests
// that compare what the application shows with the committed catalogue.
//
//   const auto bg = testsupport::ReadPo(std::string(TOLMAR_PO_DIR) + "/bg.po");
//   EXPECT_EQ(bg.at("Derive"), "Извеждане");
#pragma once

#include <map>
#include <string>

namespace testsupport {

// Every entry of the file but the obsolete and fuzzy ones, its strings
// joined and unescaped (UTF-8 as the file holds it). Throws when the file
// cannot be read.
std::map<std::string, std::string> ReadPo(const std::string& path);

}  // namespace testsupport
