// The state file: exact text, round trip, refusal of damaged files, and the
// builder that prepares cards.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "CardStateFile.h"
#include "VcardTestSupport.h"

namespace vcardtest {
namespace {

using namespace vcard;
namespace fs = std::filesystem;

// Makes a fresh directory under /tmp and deletes it with all its contents when the object goes out
// of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the X characters in place, so the template must be a writable array, not a
    // string literal.
    char name[] = "/tmp/vcard-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

TEST(StateFile, ExactTextOfASmallCard) {
  CardState state = CardBuilder(kClass32K, kSerial)
                        .clearEnabled(false)
                        .add(mfControl(0x0003))
                        .add(recordControl(0x0001, 0x0C, 18, 2, hex("7F010101010101FF"), 0x00))
                        .pin(1, 8, "1234")
                        .add(dfControl(0x4100, {}, 0x4103, Bytes{'T', 'V'}))
                        .add(transparentControl(0x4110, 70))
                        .data(hex("AA BB"), 0x21)
                        .activateAll()
                        .build();
  // The data line covers the 32 bytes from offset 0x20, holding AA BB at 0x21; no other offset of
  // the 70-byte file appears here, and record 2 of 0001 is absent too.
  EXPECT_EQ(formatState(state),
            "# Tavu5 virtual card\n"
            "tavu5-vcard-state 1\n"
            "class 9520\n"
            "serial 01020A0BC0FF\n"
            "switch clear-enabled 0\n"
            "switch clear-mode 01\n"
            "file 3F00\n"
            "  fdb 3F\n"
            "  dcb 00\n"
            "  lcsi 05\n"
            "  sefid 0003\n"
            "file 3F00/0001\n"
            "  fdb 0C\n"
            "  dcb 00\n"
            "  lcsi 05\n"
            "  sfi 00\n"
            "  sac 7F010101010101FF\n"
            "  records 18 2\n"
            "  record 1 818831323334000000000000000000000000\n"
            "file 3F00/4100\n"
            "  fdb 38\n"
            "  dcb 00\n"
            "  lcsi 05\n"
            "  sfi 00\n"
            "  sefid 4103\n"
            "  dfname 5456\n"
            "file 3F00/4100/4110\n"
            "  fdb 01\n"
            "  dcb 00\n"
            "  lcsi 05\n"
            "  size 70\n"
            "  data 0020 00AABB0000000000000000000000000000000000000000000000000000000000\n"
            "end\n");
}

TEST(StateFile, RoundTripsAPreparedToken) {
  for (uint16_t cardClass : {kClass32K, kClass64K, kClass64KChipIn32KMode}) {
    TempDir dir;
    CardState state = tokenCard(cardClass);
    // Marks one byte so that a data byte away from its initial value has to survive the save and
    // load.
    state.find({0x3F00, 0x4100, 0x4110})->data[299] = 0x5A;
    saveState(state, dir.file("card.state"));
    CardState loaded = loadState(dir.file("card.state"));
    EXPECT_EQ(formatState(loaded), formatState(state));
    EXPECT_EQ(loaded.cardClass, cardClass);
    EXPECT_EQ(loaded.find({0x3F00, 0x4100, 0x4110})->data[299], 0x5A);
    EXPECT_EQ(loaded.find({0x3F00, 0x4100, 0x4103})->records[1], state.find({0x3F00, 0x4100, 0x4103})->records[1]);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("card.state").c_str(), &st), 0);
    // The saved file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No file is left behind under the .tmp name after saving.
    EXPECT_FALSE(fs::exists(dir.file("card.state.tmp")));
  }
}

TEST(StateFile, BlankCard) {
  // A blank card has no file tree, so the parsed MF is null; the switches come back as
  // clear-enabled true and clear-mode 01.
  CardState loaded = parseState(formatState(blankCard(kClass64KChipIn32KMode, kSerial)));
  EXPECT_EQ(loaded.cardClass, kClass64KChipIn32KMode);
  EXPECT_EQ(loaded.serial, kSerial);
  EXPECT_TRUE(loaded.clearEnabled);
  EXPECT_EQ(loaded.clearMode, 0x01);
  EXPECT_EQ(loaded.mf, nullptr);
  CardState changed = blankCard(kClass64K, kSerial);
  changed.clearEnabled = false;
  changed.clearMode = 0x00;
  // Switches changed away from the blank defaults must also round trip.
  CardState reloaded = parseState(formatState(changed));
  EXPECT_FALSE(reloaded.clearEnabled);
  EXPECT_EQ(reloaded.clearMode, 0x00);
}

struct BadCase {
  const char* name;
  const char* text;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadStateTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadStateTest, IsRefused) { EXPECT_THROW(parseState(GetParam().text), StateFileError) << GetParam().name; }

// A valid header, so each case built on it is refused for its own damage alone.
#define HEAD "tavu5-vcard-state 1\nclass 9540\nserial 0102030405A0\n"
INSTANTIATE_TEST_SUITE_P(
    Damaged, BadStateTest,
    ::testing::Values(BadCase{"empty", ""}, BadCase{"other file", "hello\nend\n"},
                      BadCase{"truncated", HEAD "file 3F00\n  fdb 3F\n"},
                      BadCase{"unknown class", "tavu5-vcard-state 1\nclass 9999\nserial 0102030405A0\nend\n"},
                      BadCase{"short serial", "tavu5-vcard-state 1\nclass 9540\nserial 01020304\nend\n"},
                      BadCase{"no serial", "tavu5-vcard-state 1\nclass 9540\nend\n"},
                      BadCase{"orphan file", HEAD "file 3F00/4100/4110\n  fdb 01\n  size 4\nend\n"},
                      BadCase{"EF at top", HEAD "file 2F00\n  fdb 01\n  size 4\nend\n"},
                      BadCase{"data beyond size", HEAD "file 3F00\n  fdb 3F\nfile 3F00/2F00\n  fdb 01\n  size 4\n  data 0003 AABB\nend\n"},
                      BadCase{"record out of range", HEAD "file 3F00\n  fdb 3F\nfile 3F00/0001\n  fdb 02\n  records 2 1\n  record 2 AABB\nend\n"},
                      BadCase{"record length", HEAD "file 3F00\n  fdb 3F\nfile 3F00/0001\n  fdb 02\n  records 2 1\n  record 1 AA\nend\n"},
                      BadCase{"duplicate", HEAD "file 3F00\n  fdb 3F\nfile 3F00/0001\n  fdb 01\n  size 1\nfile 3F00/0001\n  fdb 01\n  size 1\nend\n"},
                      BadCase{"bad hex", HEAD "file 3F00\n  fdb 3G\nend\n"},
                      BadCase{"unknown key", HEAD "colour blue\nend\n"},
                      BadCase{"after end", HEAD "end\nclass 9520\n"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      // Parameter names may hold only letters, digits and underscores, so "short serial" becomes
      // "short_serial".
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });
#undef HEAD

// A file that cannot be opened throws StateFileError, the same error as a damaged one.
TEST(StateFile, MissingFileIsAnError) { EXPECT_THROW(loadState("/nonexistent/card.state"), StateFileError); }

TEST(Builder, RefusesImpossibleCards) {
  CardBuilder b(kClass64K, kSerial);
  // The first file added must be the MF.
  EXPECT_THROW(b.add(transparentControl(0x2F00, 4)), std::logic_error);  // MF first
  b.add(mfControl());
  EXPECT_THROW(b.add(mfControl()), std::logic_error);
  b.add(transparentControl(0x2F00, 4));
  // A second file with FID 2F00 in the same DF is refused.
  EXPECT_THROW(b.add(transparentControl(0x2F00, 4)), std::logic_error);
  // Five bytes do not fit in the four-byte file 2F00.
  EXPECT_THROW(b.data(hex("01 02 03 04 05")), std::logic_error);
  // up() cannot climb above the MF.
  EXPECT_THROW(b.up(), std::logic_error);
  b.add(recordControl(0x0001, 0x0A, 10, 1));
  // The 64 KB layout takes three leading bytes before the PIN, so a nine-byte PIN needs 12 bytes
  // and overflows the 10-byte record.
  EXPECT_THROW(b.pin(1, 8, "123456789"), std::logic_error);  // 3 + 9 > 10
  // 64 KB layout: 81, tries byte 55 (5 maximum, 5 left), length 04, the PIN, then zeros up to 10
  // bytes.
  EXPECT_EQ(toHex(pinRecordBytes(kClass64K, 1, 5, "1234", 10)), "81 55 04 31 32 33 34 00 00 00");
  // 32 KB layout: 81 33 and the PIN with no length byte, then zeros up to 8 bytes.
  EXPECT_EQ(toHex(pinRecordBytes(kClass32K, 1, 3, "1234", 8)), "81 33 31 32 33 34 00 00");
}

}  // namespace
}  // namespace vcardtest
