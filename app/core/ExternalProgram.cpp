/*
 * Starts a program with posix_spawn, without a shell, and collects its standard output through a
 * pipe. Run makes a close-on-exec pipe and uses file actions to put the write end on the child's
 * stdout and /dev/null on its stdin and stderr. It then closes its own write end, reads to end of
 * file, reaps the child and splits the text into lines. SpawnActions and Fd free their resources
 * on every early return.
 */
#include "ExternalProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tolmar::program {
namespace {

class SpawnActions {
 public:
  // Records whether initialisation worked, so destroy runs only on initialised actions.
  SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnActions() {
    if (m_ok) posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool Ok() const { return m_ok; }
  posix_spawn_file_actions_t* Get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }
  int* Ptr() { return &m_fd; }
  // Resets to -1, so the destructor after an explicit Close does not close the same number again.
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string FindOnSearchPath(const std::string& name, const std::string& searchPath) {
  // An empty name, or one with a slash, is refused, so only bare names are searched.
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  size_t start = 0;
  for (;;) {
    const size_t end = searchPath.find(':', start);
    // For "/usr/bin::bin", only "/usr/bin/<name>" is tried; the empty and relative entries are
    // skipped.
    const std::string folder = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Relative entries (and the empty one, the current folder) would make
    // the program depend on where we were started: skipped.
    if (!folder.empty() && folder[0] == '/') {
      const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
      struct stat st {};
      // Accepted only when the candidate is a regular file that this process may execute.
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}

RunResult Run(const std::string& program, const std::vector<std::string>& args) {
  RunResult result;
  // Only an absolute path is started; otherwise exitStatus stays -1.
  if (program.empty() || program[0] != '/') return result;

  int ends[2];
  // Close-on-exec keeps both pipe ends out of the child. The dup2 onto stdout is the one copy the
  // child keeps.
  if (pipe2(ends, O_CLOEXEC) != 0) return result;
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);

  SpawnActions actions;
  if (!actions.Ok() || posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0)
    return result;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ) != 0) return result;
  // The parent must drop its write end; while it holds a writer, read would never see end of file.
  writeEnd.Close();

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(readEnd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file once the child closes stdout. Any other error ends the read with the output
    // gathered so far.
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  // All output is read before waitpid, so the child cannot stall on a full pipe while the parent
  // waits for it.
  readEnd.Close();

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // A child ended by a signal keeps -1, so Succeeded is false; its lines are still split.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  result.lines = SplitLines(output);
  return result;
}

}  // namespace tolmar::program
