// Runs a child program with its standard output and error captured, for tests that drive
// the real node binary.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kiv::testing {

class ChildProcess {
 public:
  // Starts `program` with `args` in `workdir` ("" keeps the current directory).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& workdir = "");
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads output until `needle` appears or the timeout passes; true when it appeared.
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout);
  // Waits for the exit and returns its status (-1 on a timeout, 128+n for signal n).
  int Wait(std::chrono::milliseconds timeout);
  void Kill(int sig);

  // Everything the child wrote to stdout and stderr so far (interleaved).
  const std::string& output() const { return output_; }

 private:
  void Drain(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int exit_status_ = -1;
  std::string output_;
};

// The node binary built beside the tests.
std::string NodeBinary();

}  // namespace kiv::testing
