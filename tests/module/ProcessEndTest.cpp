// A process that ends with sessions, session objects, token objects and
// running operations still in the module ends cleanly, whether it called
// C_Finalize first or simply exited: exit code 0 and nothing on its error
// output (where a sanitizer would report); C_Finalize ends its log-in on the
// card too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "TokenRig.h"

extern char** environ;

namespace {

struct Ending {
  const char* name;
  const char* mode;
  unsigned cardClass;
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class ProcessEnd : public module::TokenRig, public ::testing::WithParamInterface<Ending> {};

TEST_P(ProcessEnd, WithEverythingLeftInTheModuleIsClean) {
  const Ending& ending = GetParam();
  const rig::VirtualCard& card = InsertToken(0, ending.cardClass);
  const size_t mark = card.Trace().size();
  const std::string output = dir.File("probe.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> args = {TAVU5_EXIT_PROBE_PATH, TAVU5_MODULE_PATH, "0", module::kUserPin, ending.mode};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string said = module::ReadFile(output);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_EQ(said, "");
  // C_Finalize ended the log-in on the card too: the module reset it.
  if (std::string(ending.mode) == "finalize") {
    const std::vector<std::string> trace = card.Trace();
    EXPECT_NE(std::find(trace.begin() + static_cast<long>(mark), trace.end(), "# reset"), trace.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ProcessEnd,
                         ::testing::Values(Ending{"FinalizedThenExit64K", "finalize", 0x9540},
                                           Ending{"ExitWithoutFinalize64K", "exit", 0x9540},
                                           Ending{"ExitWithoutFinalize32K", "exit", 0x9520}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
