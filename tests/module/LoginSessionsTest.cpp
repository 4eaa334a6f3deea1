// Sessions opened after a log-in by a client that never asks for the token
// information, each run in a process of its own (tavu5-session-client), so
// that the module there has seen no card before: on both card sizes every
// session opened after the log-in, read-only or read/write, side by side or
// one in each of four threads, is a user session, and every signature it made
// verifies with OpenSSL. In that process the card's version is asked once, at
// the first card call, and not again on the later ones.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "CryptoRig.h"

extern char** environ;

namespace {

using module::kUserPin;
using module::Octets;
using module::P11;

// VERIFY of the User PIN "29470381" as it reaches the card.
constexpr const char* kVerifyUser = "00 20 00 81 08 32 39 34 37 30 33 38 31";
constexpr const char* kVersionProbe = "80 14 05 00 00";
constexpr const char* kChipProbe = "80 14 04 00 02";
constexpr int kSignatures = 2;  // each session of the client signs twice

struct Client {
  const char* name;
  unsigned cardClass;
  const char* mode;  // "sessions": open side by side; "threads": one in each thread
  int count;
  const char* access;  // "ro" or "rw"
};

void PrintTo(const Client& client, std::ostream* os) { *os << client.name; }

class LoginSessions : public module::CryptoRig, public ::testing::WithParamInterface<Client> {
 protected:
  // Runs the client on slot 0; its exit status, and what it said in *said.
  int RunClient(const Client& c, const std::string& outDir, std::string* said) {
    const std::string output = dir.File("client.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> args = {TAVU5_SESSION_CLIENT_PATH, TAVU5_MODULE_PATH, "0", kUserPin, outDir,
                                     c.mode, std::to_string(c.count), c.access};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    *said = module::ReadFile(output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_P(LoginSessions, EverySessionAfterTheLogInIsAUserSession) {
  const Client& c = GetParam();
  // The token with its key pair; this program then leaves the card alone.
  ASSERT_EQ(P11().C_CloseSession(KeyToken(0, c.cardClass)), CKR_OK);
  const rig::VirtualCard& card = *cards.back();
  const size_t mark = CommandCount(card);
  const std::string outDir = dir.File("signatures");
  std::filesystem::create_directory(outDir);

  std::string said;
  ASSERT_EQ(RunClient(c, outDir, &said), 0) << said;
  for (int session = 1; session <= c.count; ++session) {
    for (int n = 1; n <= kSignatures; ++n) {
      const std::string name = std::to_string(session) + "-" + std::to_string(n);
      const std::string signature = module::ReadFile(outDir + "/" + name + ".sig");
      const std::string message = "message " + std::to_string(session) + " " + std::to_string(n);
      EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha256(), module::Text(message),
                                            Octets(signature.begin(), signature.end())))
          << name;
    }
  }

  // One log-in; the card's version learnt at the first card call is kept.
  const auto commands = Commands(card, mark);
  auto count = [&commands](const char* command) { return std::count(commands.begin(), commands.end(), command); };
  EXPECT_EQ(count(kVerifyUser), 1);
  EXPECT_EQ(count(kVersionProbe), 1);
  EXPECT_EQ(count(kChipProbe), c.cardClass == 0x9520 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, LoginSessions,
    ::testing::Values(Client{"TwoReadOnly64K", 0x9540, "sessions", 2, "ro"},
                      Client{"FourReadWrite64K", 0x9540, "sessions", 4, "rw"},
                      Client{"TwoReadWrite32K", 0x9520, "sessions", 2, "rw"},
                      Client{"FourReadOnly32K", 0x9520, "sessions", 4, "ro"},
                      Client{"FourThreadsReadWrite64K", 0x9540, "threads", 4, "rw"},
                      Client{"FourThreadsReadOnly32K", 0x9520, "threads", 4, "ro"}),
    [](const ::testing::TestParamInfo<Client>& info) { return std::string(info.param.name); });

}  // namespace
