// The token module as a PKCS#11 application sees it: exports, the extended
// function table, the library calls, the fixed answers and the entry log frame.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "LoadedModule.h"
#include "VirtualCard.h"

namespace {

// Names in the order of the function table's pointers after its version field: the table test
// compares pointer i with the symbol named at index i, so reordering this list breaks that test.
const char* const kStandardNames[68] = {
    "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList", "C_GetSlotInfo",
    "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN",
    "C_OpenSession", "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState",
    "C_SetOperationState", "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject",
    "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects",
    "C_FindObjectsFinal", "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
    "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate", "C_DigestKey",
    "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal", "C_SignRecoverInit", "C_SignRecover",
    "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal", "C_VerifyRecoverInit", "C_VerifyRecover",
    "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate", "C_DecryptVerifyUpdate",
    "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey", "C_DeriveKey", "C_SeedRandom",
    "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction", "C_WaitForSlotEvent"};

// These entries sit right after the 68 standard ones, at pointer indexes 68 to 79, in this order.
const char* const kVendorNames[12] = {
    "C_VEXA_SetTokenLabel", "C_VEXA_UnblockUserPIN", "C_VEXA_InitToken",        "C_VEXA_LoadCert",
    "C_VEXA_GetSerialNumber", "C_VEXA_RefreshTokenFlag", "C_VEXA_Login",        "C_VEXA_GetPinMinMax",
    "C_VEXA_FindPriPubKey", "C_VEXA_IsTokenReady",     "C_VEXA_ResetObjectFlags", "C_VEXA_PINVerificationStatus"};

// Rule line of 85 '=' that Frame puts above and below each entry's block of log lines.
const std::string kRule(85, '=');

// Every call in these tests goes through the standard part of the loaded module's extended table.
CK_FUNCTION_LIST& P11() { return module::Get().table->standard; }

// Accepts only non-empty upper-case hex, so a prefix written with lower-case digits would not be
// taken as one.
bool IsHex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// One piece of the log: a line with its "start:number: " prefix (start and
// number kept) or raw text between lines.
struct LogPiece {
  // False for text found outside any prefixed line, such as the rule lines; then start and number
  // stay empty.
  bool prefixed;
  // start holds the 4 to 8 hex digits before the first colon, number the 8 after it, and text
  // everything after "number: " up to the next prefixed line, newlines included.
  std::string start, number, text;
};

// Splits log bytes at every "\n" that begins a "%04X:%08lX: " line prefix.
std::vector<LogPiece> SplitLines(const std::string& log) {
  std::vector<LogPiece> pieces;
  size_t pos = 0;
  // A prefix counts only at a '\n' followed by 4 to 8 hex digits, ':', 8 hex digits, ':' and ' '.
  // For "\n00AB:00000003: x", colon1 is at+5, so start is at+1, number at+6 and end at+16, where
  // "x" begins.
  auto isPrefixAt = [&](size_t at, size_t& start, size_t& number, size_t& end) {
    if (log[at] != '\n') return false;
    const size_t colon1 = log.find(':', at + 1);
    if (colon1 == std::string::npos || colon1 - at - 1 < 4 || colon1 - at - 1 > 8) return false;
    // Checks the length first so that reading the second colon and the space stays inside the
    // string.
    if (log.size() < colon1 + 11 || log[colon1 + 9] != ':' || log[colon1 + 10] != ' ') return false;
    if (!IsHex(log.substr(at + 1, colon1 - at - 1)) || !IsHex(log.substr(colon1 + 1, 8))) return false;
    start = at + 1;
    number = colon1 + 1;
    end = colon1 + 11;
    return true;
  };
  std::string raw;
  while (pos < log.size()) {
    size_t start = 0, number = 0, end = 0;
    if (isPrefixAt(pos, start, number, end)) {
      // Raw text gathered so far is closed off before the prefixed piece, which keeps pieces in
      // log order.
      if (!raw.empty()) pieces.push_back({false, "", "", raw});
      raw.clear();
      // Scans byte by byte to the next prefix, so a line's text runs on through any newlines that
      // begin no prefix.
      size_t next = end;
      while (next < log.size()) {
        size_t s2, n2, e2;
        if (isPrefixAt(next, s2, n2, e2)) break;
        ++next;
      }
      // number - 1 is the first colon, so start leaves it out; the next piece owns its leading
      // '\n', so this text does not end with it.
      pieces.push_back({true, log.substr(start, number - 1 - start), log.substr(number, 8), log.substr(end, next - end)});
      pos = next;
    } else {
      // Bytes outside a prefixed line are kept one by one as raw text.
      raw += log[pos++];
    }
  }
  // Raw text at the very end would otherwise be dropped.
  if (!raw.empty()) pieces.push_back({false, "", "", raw});
  return pieces;
}

// Log lines written while `call` runs, with each line's "start:number: "
// prefix replaced by "@ " so that texts compare byte for byte.
template <typename Call>
std::string LogOf(Call&& call) {
  // The whole log is read before and after the call and only the growth is kept.
  const std::string before = module::ReadFile(module::Get().logPath);
  call();
  const std::string after = module::ReadFile(module::Get().logPath);
  // If the file came out shorter, it was replaced during the call, and all of its new content
  // counts as written.
  std::string added = after.size() >= before.size() ? after.substr(before.size()) : after;
  std::string out;
  // Raw pieces are kept as they are; prefixed ones lose their start and number fields, which
  // differ from run to run.
  for (const auto& line : SplitLines(added)) out += line.prefixed ? "\n@ " + line.text : line.text;
  return out;
}

// Expected block of one entry, compared as LogOf gives it. Frame("A() Enter", "", "A() Exit: OK -
// 00000000") gives "\n", the rule, "\n@ A() Enter\n@ A() Exit: OK - 00000000: 2\n\n", the rule and
// "\n\n". A body brings its own "\n@ " lines.
std::string Frame(const std::string& enter, const std::string& body, const std::string& exit) {
  return "\n" + kRule + "\n@ " + enter + body + "\n@ " + exit + ": 2\n" + "\n" + kRule + "\n\n";
}

// Each test starts with the module loaded but not initialised.
class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests need the rig's PC/SC setup, and the message says how to run them inside it.
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    // Loads the module at the first test only; later calls return the same loaded module.
    module::Get();
  }
  // Finalises whatever state the test left; its result is ignored because many tests have already
  // finalised.
  void TearDown() override { P11().C_Finalize(nullptr); }
};

TEST_F(Module, TableHoldsTheStandardEntriesThenTheVendorEntriesThenNull) {
  auto* table = module::Get().table;
  EXPECT_EQ(table->standard.version.major, 1);
  EXPECT_EQ(table->standard.version.minor, 0);
  // The function pointers are read as one contiguous array starting at C_Initialize: 0 to 67
  // standard, 68 to 79 vendor, and 80 the null end.
  auto* pointers = reinterpret_cast<void* const*>(&table->standard.C_Initialize);
  for (int i = 0; i < 68; ++i) EXPECT_EQ(pointers[i], module::Symbol(kStandardNames[i])) << kStandardNames[i];
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pointers[68 + i], module::Symbol(kVendorNames[i])) << kVendorNames[i];
  EXPECT_EQ(pointers[80], nullptr);
  // The first and last named vendor members are also checked against the exported symbols.
  EXPECT_EQ(reinterpret_cast<void*>(table->C_VEXA_SetTokenLabel), module::Symbol("C_VEXA_SetTokenLabel"));
  EXPECT_EQ(reinterpret_cast<void*>(table->C_VEXA_PINVerificationStatus),
            module::Symbol("C_VEXA_PINVerificationStatus"));
}

TEST_F(Module, ExportsOnlyTheEntries) {
  std::set<std::string> expected(std::begin(kStandardNames), std::end(kStandardNames));
  expected.insert(std::begin(kVendorNames), std::end(kVendorNames));
  // One symbol beyond the two name tables is expected to be exported too.
  expected.insert("_Z15C_RX7_InitTokenmPhmS_");
  // Lists the dynamic symbols that the shared library itself defines.
  FILE* nm = popen("nm -D --defined-only '" TAVU5_MODULE_PATH "'", "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof(line), nm)) {
    char type = 0;
    char name[400] = {};
    // Skips the address field and keeps only global text, data and bss symbols; names are capped
    // at 399 characters to fit the buffer.
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'D' || type == 'B'))
      exported.insert(name);
  }
  pclose(nm);
  // Set equality fails both on a missing entry and on an extra export.
  EXPECT_EQ(exported, expected);
  // The internal helpers stay hidden.
  EXPECT_EQ(module::Symbol("HEC_FindSession"), nullptr);
  EXPECT_EQ(module::Symbol("RetrieveTokenLabel"), nullptr);
}

// No C_Initialize comes first here, since TearDown has finalised the module.
TEST_F(Module, GetFunctionListWorksBeforeInitialiseAndRefusesNull) {
  EXPECT_EQ(P11().C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
  CK_FUNCTION_LIST_PTR list = nullptr;
  EXPECT_EQ(P11().C_GetFunctionList(&list), CKR_OK);
  // The list handed out is the same table the tests call through.
  EXPECT_EQ(list, &P11());
}

TEST_F(Module, GetInfoGivesTheLibraryInformationBytes) {
  CK_INFO info;
  EXPECT_EQ(P11().C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(P11().C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
  // Zeroing first keeps the checks from passing on leftover bytes.
  std::memset(&info, 0, sizeof(info));
  ASSERT_EQ(P11().C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 20);
  // The field is 32 blank-padded bytes with no NUL: 10 characters plus 22 spaces.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32),
            "Vexa Tavu5" + std::string(22, ' '));
  EXPECT_EQ(info.flags, 0u);
  // 21 characters plus 11 spaces make up the 32-byte description.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.libraryDescription), 32),
            "Vexa Cryptoki Library" + std::string(11, ' '));
  EXPECT_EQ(info.libraryVersion.major, 4);
  EXPECT_EQ(info.libraryVersion.minor, 0);
}

TEST_F(Module, InitialiseFinaliseCycle) {
  ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(P11().C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  int reserved = 0;
  // A non-null reserved pointer is refused, and the module must stay initialised.
  EXPECT_EQ(P11().C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
  CK_INFO info;
  EXPECT_EQ(P11().C_GetInfo(&info), CKR_OK) << "a refused finalise leaves the module usable";
  EXPECT_EQ(P11().C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(P11().C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(P11().C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  // Initialising again after a finalise has to work; TearDown then finalises it.
  EXPECT_EQ(P11().C_Initialize(nullptr), CKR_OK);
}

// Stub callbacks: only whether each pointer is set matters to these cases.
CK_RV CreateMutexCb(CK_VOID_PTR_PTR) { return CKR_OK; }
CK_RV MutexCb(CK_VOID_PTR) { return CKR_OK; }

// Which of the four mutex callbacks are given, whether pReserved is non-null, and the result
// C_Initialize must give.
struct InitArgsCase {
  const char* name;
  bool create, destroy, lock, unlock, reserved;
  CK_RV expected;
};

// Test output shows a case by its name.
void PrintTo(const InitArgsCase& c, std::ostream* os) { *os << c.name; }

class InitialiseArguments : public Module, public ::testing::WithParamInterface<InitArgsCase> {};

TEST_P(InitialiseArguments, MutexCallbacksMustBeAllOrNone) {
  const auto& c = GetParam();
  int reserved = 0;
  CK_C_INITIALIZE_ARGS args{};
  args.CreateMutex = c.create ? CreateMutexCb : nullptr;
  args.DestroyMutex = c.destroy ? MutexCb : nullptr;
  args.LockMutex = c.lock ? MutexCb : nullptr;
  args.UnlockMutex = c.unlock ? MutexCb : nullptr;
  // The OS-locking flag is set in every case, so only the callback pattern and pReserved vary.
  args.flags = CKF_OS_LOCKING_OK;
  args.pReserved = c.reserved ? &reserved : nullptr;
  EXPECT_EQ(P11().C_Initialize(&args), c.expected);
  CK_INFO info;
  // A refused initialise must leave the module uninitialised.
  EXPECT_EQ(P11().C_GetInfo(&info), c.expected == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED);
}

// No callbacks or all four are accepted, while a partial set or a reserved pointer is refused;
// each case's name becomes its test suffix.
INSTANTIATE_TEST_SUITE_P(Cases, InitialiseArguments,
                         ::testing::Values(InitArgsCase{"None", false, false, false, false, false, CKR_OK},
                                           InitArgsCase{"All", true, true, true, true, false, CKR_OK},
                                           InitArgsCase{"OnlyLock", false, false, true, false, false,
                                                        CKR_ARGUMENTS_BAD},
                                           InitArgsCase{"AllButUnlock", true, true, true, false, false,
                                                        CKR_ARGUMENTS_BAD},
                                           InitArgsCase{"Reserved", false, false, false, false, true,
                                                        CKR_ARGUMENTS_BAD}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Module, EntriesBeforeInitialiseAnswerNotInitialised) {
  CK_SESSION_HANDLE session = 0;
  EXPECT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_CRYPTOKI_NOT_INITIALIZED);
  // Random entries only look their session up.
  CK_BYTE buffer[4];
  // Handle 1 names no session, so these entries answer with an invalid handle even before
  // initialise.
  EXPECT_EQ(P11().C_GenerateRandom(1, buffer, sizeof(buffer)), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(P11().C_SeedRandom(1, buffer, sizeof(buffer)), CKR_SESSION_HANDLE_INVALID);
}

// One entry that always gives the same result: its call, the code expected and the exact exit line
// it logs.
struct FixedCase {
  const char* name;
  std::function<CK_RV()> call;
  CK_RV expected;
  const char* exitText;
};

TEST_F(Module, FixedResultEntriesAnswerWithTheirExitLines) {
  auto& p = P11();
  // Exit texts differ in punctuation and spacing from entry to entry, and they are compared byte
  // for byte, so each string must match its entry as written.
  const std::vector<FixedCase> cases = {
      {"C_GetOperationState", [&] { return p.C_GetOperationState(1, nullptr, nullptr); }, 0x54,
       "C_GetOperationState() Exit: OK - Function Not Supported  00000054"},
      {"C_SetOperationState", [&] { return p.C_SetOperationState(1, nullptr, 0, 0, 0); }, 0x54,
       "C_SetOperationState() Exit: OK - Function Not Supported 00000054"},
      {"C_CopyObject", [&] { return p.C_CopyObject(1, 2, nullptr, 0, nullptr); }, 0x54,
       "C_CopyObject() Exit - OK: Function Not Supported 00000054"},
      {"C_DigestKey", [&] { return p.C_DigestKey(1, 2); }, 0x54,
       "C_DigestKey() Exit - OK: Function Not Supported 00000054"},
      {"C_VerifyUpdate", [&] { return p.C_VerifyUpdate(1, nullptr, 0); }, 0x54,
       "C_VerifyUpdate() Exit - OK: Function Not Supported 00000054"},
      {"C_VerifyFinal", [&] { return p.C_VerifyFinal(1, nullptr, 0); }, 0x54,
       "C_VerifyFinal() Exit - OK: Function Not Supported 00000054"},
      {"C_DigestEncryptUpdate", [&] { return p.C_DigestEncryptUpdate(1, nullptr, 0, nullptr, nullptr); }, 0x54,
       "C_DigestEncryptUpdate() Exit - OK: Function Not Supported 00000054"},
      {"C_DecryptDigestUpdate", [&] { return p.C_DecryptDigestUpdate(1, nullptr, 0, nullptr, nullptr); }, 0x54,
       "C_DecryptDigestUpdate() Exit - OK: Function Not Supported 00000054"},
      {"C_SignEncryptUpdate", [&] { return p.C_SignEncryptUpdate(1, nullptr, 0, nullptr, nullptr); }, 0x54,
       "C_SignEncryptUpdate() Exit - OK: Function Not Supported 00000054"},
      {"C_DecryptVerifyUpdate", [&] { return p.C_DecryptVerifyUpdate(1, nullptr, 0, nullptr, nullptr); }, 0x54,
       "C_DecryptVerifyUpdate() Exit - OK: Function Not Supported 00000054"},
      {"C_GetFunctionStatus", [&] { return p.C_GetFunctionStatus(1); }, 0x51,
       "C_GetFunctionStatus() Exit - OK: Function Not Parallel 00000051"},
      {"C_CancelFunction", [&] { return p.C_CancelFunction(1); }, 0x51,
       "C_CancelFunction() Exit - OK: Function Not Parallel 00000051"},
  };
  // Each call must log exactly one frame with an empty body.
  for (const auto& c : cases) {
    CK_RV rv = 0;
    const std::string log = LogOf([&] { rv = c.call(); });
    EXPECT_EQ(rv, c.expected) << c.name;
    EXPECT_EQ(log, Frame(std::string(c.name) + "() Enter", "", c.exitText)) << c.name;
  }
}

TEST_F(Module, WaitForSlotEventNeverBlocks) {
  CK_SLOT_ID slot = 0;
  CK_RV rv = 0;
  // Returns at once, with one body line, instead of waiting for a slot event.
  const std::string log = LogOf([&] { rv = P11().C_WaitForSlotEvent(0, &slot, nullptr); });
  EXPECT_EQ(rv, CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(log, Frame("C_WaitForSlotEvent() Enter", "\n@ C_WaitForSlotEvent() Function Not Supported",
                       "C_WaitForSlotEvent() Exit: OK - 00000054"));
}

TEST_F(Module, IsTokenReadyAnswersOkAndWritesNothing) {
  CK_RV rv = 1;
  // Even an unknown slot with a null argument gets OK, and the log does not grow by a single byte.
  const std::string log = LogOf([&] { rv = module::Get().table->C_VEXA_IsTokenReady(99, nullptr); });
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_EQ(log, "");
}

TEST_F(Module, EntryFrameOfLibraryCalls) {
  CK_INFO info;
  // Before initialise the entry still logs a full frame, with an error exit line.
  const std::string notInitialised = LogOf([&] { P11().C_GetInfo(&info); });
  EXPECT_EQ(notInitialised,
            Frame("C_GetInfo() Enter", "", "C_GetInfo() Exit: ERROR - Cryptoki not Initialized 00000190"));
  const std::string init = LogOf([&] { P11().C_Initialize(nullptr); });
  // The reader list is read at once, so slot IDs are valid from the start.
  const std::string readers =
      "\n@ ReaderClass::ListReaders() - Enter\n@ Calling SCardListReaders...\n@ NumReaders: 4"
      "\n@ State[i].szReader: Tavu5 Virtual Reader 00 00\n@ State[i].szReader: Tavu5 Virtual Reader 00 01"
      "\n@ State[i].szReader: Kelvane Virtual Reader 00 00\n@ State[i].szReader: Kelvane Virtual Reader 00 01"
      "\n@ ReaderClass::ListReaders() - Exit";
  // The reader list comes first in the body, and the session-list line follows it.
  EXPECT_EQ(init, Frame("C_Initialize() Enter", readers + "\n@ pSessionList->head = NULL;",
                        "C_Initialize() Exit: OK - 00000000"));
  const std::string getInfo = LogOf([&] { P11().C_GetInfo(&info); });
  EXPECT_EQ(getInfo, Frame("C_GetInfo() Enter", "", "C_GetInfo() Exit: OK - 00000000"));
  // A second initialise logs no reader listing, only its error exit.
  const std::string again = LogOf([&] { P11().C_Initialize(nullptr); });
  EXPECT_EQ(again, Frame("C_Initialize() Enter", "", "C_Initialize() Exit: ERROR - Already Initialized 00000191"));
}

TEST_F(Module, LogLinesCarryStartTimeAndRunningNumber) {
  CK_INFO info;
  const std::string before = module::ReadFile(module::Get().logPath);
  // Two calls give four prefixed lines, an enter and an exit line for each.
  P11().C_GetInfo(&info);
  P11().C_GetInfo(&info);
  const std::string after = module::ReadFile(module::Get().logPath).substr(before.size());
  std::vector<unsigned long> numbers;
  std::set<std::string> starts;
  for (const auto& piece : SplitLines(after)) {
    if (!piece.prefixed) continue;
    starts.insert(piece.start);
    numbers.push_back(std::stoul(piece.number, nullptr, 16));
  }
  ASSERT_EQ(numbers.size(), 4u);
  // Running numbers go up by exactly one from line to line.
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  // All lines carry the same start field.
  EXPECT_EQ(starts.size(), 1u);
}

// The log switch is read again once a second has passed since the last read:
// a change reaches the module within a second, with no file opened at the
// entries in between.
TEST_F(Module, LogSwitchChangeIsPickedUpWithinASecond) {
  // The log switch is read from this file under the module's home directory.
  const std::string switchFile = module::Get().home + "/config/Vexa PKCS/config64.txt";
  auto setSwitch = [&](const char* text) {
    FILE* f = std::fopen(switchFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  // Slightly over a second, so the next entry is sure to read the switch again.
  const auto aSecond = std::chrono::milliseconds(1100);
  CK_INFO info;
  setSwitch("0\n");
  std::this_thread::sleep_for(aSecond);
  EXPECT_EQ(LogOf([&] { P11().C_GetInfo(&info); }), "");

  // Entries within the second go by that read: the switch file is not opened.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Non-blocking, so the read below fails when no open event was recorded.
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, switchFile.c_str(), IN_OPEN), 0);
  // Fifty calls finish well inside the second since the last read.
  for (int i = 0; i < 50; ++i) P11().C_GetInfo(&info);
  alignas(inotify_event) char events[4096];
  EXPECT_LT(read(watch, events, sizeof(events)), 0) << "the switch file was opened";
  close(watch);

  // Back on: with the named log gone from disk the module starts it afresh
  // (with it there, the lines would go on into the idle file opened while
  // off); the earlier lines are kept beside it.
  const std::string& log = module::Get().logPath;
  // With the log moved aside, the module has to create the named file again once the switch is
  // back on.
  ASSERT_EQ(std::rename(log.c_str(), (log + ".before-switch").c_str()), 0);
  setSwitch("1\n");
  std::this_thread::sleep_for(aSecond);
  // The module is not initialised in this test, so the frame ends in the not-initialised exit
  // line.
  EXPECT_EQ(LogOf([&] { P11().C_GetInfo(&info); }),
            Frame("C_GetInfo() Enter", "", "C_GetInfo() Exit: ERROR - Cryptoki not Initialized 00000190"));
}

TEST_F(Module, ConcurrentCallersAreSerialised) {
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  // Four threads keep calling C_GetInfo, and only OK or not-initialised counts as expected.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      CK_INFO info;
      while (!stop) {
        CK_RV rv = P11().C_GetInfo(&info);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_NOT_INITIALIZED) ++unexpected;
      }
    });
  }
  // Meanwhile this thread goes through fifty initialise and finalise cycles, each of which must
  // succeed.
  for (int i = 0; i < 50; ++i) {
    CK_RV a = P11().C_Initialize(nullptr);
    CK_RV b = P11().C_Finalize(nullptr);
    if (a != CKR_OK || b != CKR_OK) ++unexpected;
  }
  // The threads are stopped and joined before the count is read.
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(unexpected, 0);
}

}  // namespace

// Standard gtest start-up that runs every test in this program.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
