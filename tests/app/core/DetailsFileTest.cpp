// The saved token details: the header with its rules and date, the tab
// runs by label length (in characters, not bytes), CR LF everywhere, and
// the write that reports why it failed.
#include <sys/stat.h>

#include <cerrno>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <wx/datetime.h>

#include "DetailsFile.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using tolmar::details::DetailsRow;

namespace {

// The rule of 56 '=' signs stands above and below the title line.
const std::string kRule(56, '=');

TEST(DetailsFile, TabRunsByLabelLength) {
  const struct {
    size_t characters;
    size_t tabs;
  } cases[] = {{0, 3}, {1, 3}, {8, 3}, {9, 2}, {15, 2}, {16, 1}, {17, 1}, {200, 1}};
  for (const auto& c : cases) EXPECT_EQ(tolmar::details::TabRunLength(c.characters), c.tabs) << c.characters;
}

TEST(DetailsFile, HeaderRowsAndLineEndsByteForByte) {
  const std::vector<DetailsRow> rows = {
      {"Token Name", "Quenta Token 64"},               // 10: two tabs
      {"Slot Description", "Tavu5 Virtual Reader"},  // 16: one tab
      {"12345678", "eight"},                          // 8: three tabs
      {"123456789012345", "fifteen"},                 // 15: two tabs
      {wxString::FromUTF8("N\xC3\xBAmero de s\xC3\xA9rie"), wxString::FromUTF8("\xC3\xA9")},  // 15 characters, 17 bytes
      {"", ""},
  };
  // The date text is passed in as given and copied into the title.
  const std::string text = tolmar::details::DetailsFileText("Mon 02 Mar 2026 09:05:07", rows);
  EXPECT_EQ(text, kRule + "\r\n"
                          "Quenta Manager Log created at Mon 02 Mar 2026 09:05:07\r\n" +
                      kRule +
                      "\r\n"
                      "\r\n"
                      "Token Name\t\tQuenta Token 64\r\n"
                      "Slot Description\tTavu5 Virtual Reader\r\n"
                      "12345678\t\t\teight\r\n"
                      "123456789012345\t\tfifteen\r\n"
                      "N\xC3\xBAmero de s\xC3\xA9rie\t\t\xC3\xA9\r\n"
                      "\t\t\t\r\n");
}

TEST(DetailsFile, FifteenRowsMakeNineteenLinesAndNoLoneLineFeed) {
  std::vector<DetailsRow> rows;
  for (int i = 0; i < 15; ++i) rows.emplace_back(wxString::Format("Row %d", i), wxString::Format("Value %d", i));
  const std::string text = tolmar::details::DetailsFileText("date", rows);
  size_t lines = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ASSERT_GT(at, 0u);
    EXPECT_EQ(text[at - 1], '\r') << "at " << at;
    ++lines;
  }
  // 15 rows plus rule, title, rule and blank line make 19 lines, each ending in CR LF.
  EXPECT_EQ(lines, 19u);
  // The last row ends in CR LF too.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(DetailsFile, DateFollowsThePattern) {
  const wxDateTime when(2, wxDateTime::Mar, 2026, 9, 5, 7);
  // Day, hour, minute and second are zero-padded to two digits.
  EXPECT_EQ(tolmar::details::DetailsDateText(when), "Mon 02 Mar 2026 09:05:07");
  const std::string now = tolmar::details::DetailsDateText(wxDateTime::Now()).ToStdString();
  // The current time must fit the same shape.
  EXPECT_TRUE(std::regex_match(now, std::regex("[A-Z][a-z]{2} [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << now;
}

TEST(DetailsFile, WriteReplacesAnExistingFileFromTheStart) {
  TempDir dir;
  const std::string path = dir / "SlotTokenInfo.txt";
  // The 500-byte file must be truncated, not overwritten in place with its trailing 'x' bytes
  // kept.
  testsupport::WriteFile(path, std::string(500, 'x'));
  EXPECT_EQ(tolmar::details::WriteDetailsFile(path, "short\r\n"), 0);
  EXPECT_EQ(ReadFile(path), "short\r\n");
}

TEST(DetailsFile, NewFileTakesTheUmask) {
  TempDir dir;
  // With umask 022 a new file gets 0666 & ~022 = 0644; the old mask is put back right after the
  // write.
  const mode_t old = umask(022);
  EXPECT_EQ(tolmar::details::WriteDetailsFile(dir / "new.txt", "x"), 0);
  umask(old);
  EXPECT_EQ(testsupport::FileMode(dir / "new.txt"), 0644u);
}

TEST(DetailsFile, FailuresReportTheirReason) {
  TempDir dir;
  // The return value is the errno: a missing parent directory gives ENOENT and a directory gives
  // EISDIR. /dev/full fails at the write with ENOSPC, so the write is checked, not only the open.
  EXPECT_EQ(tolmar::details::WriteDetailsFile(dir / "missing/SlotTokenInfo.txt", "x"), ENOENT);
  EXPECT_EQ(tolmar::details::WriteDetailsFile(dir.path(), "x"), EISDIR);
  EXPECT_EQ(tolmar::details::WriteDetailsFile("/dev/full", "x"), ENOSPC);
}

}  // namespace
