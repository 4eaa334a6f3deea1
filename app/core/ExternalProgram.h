// Running an outside program without a shell: found by name on the search
// path, started by its absolute path with an argument vector, its standard
// output collected as lines.
#pragma once

#include <string>
#include <vector>

namespace tolmar::program {

// The first executable file `name` in the absolute folders of `searchPath`
// (a PATH value), as an absolute path; empty when there is none.
std::string FindOnSearchPath(const std::string& name, const std::string& searchPath);

struct RunResult {
  int exitStatus = -1;  // -1: not started, or ended by a signal
  std::vector<std::string> lines;
  bool Succeeded() const { return exitStatus == 0; }
};

// Runs `program` (an absolute path) with `args` as its arguments, standard
// input and error on /dev/null, and waits for it to end. Each argument
// reaches the program unchanged, whatever characters it holds.
RunResult Run(const std::string& program, const std::vector<std::string>& args);

}  // namespace tolmar::program
