#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kiv::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workdir) {
  // Everything the child needs is built before the fork: the test process has other threads
  // (fake chain nodes, peers), and a child that allocates or edits its environment before exec
  // can block for ever on a lock one of them held at the fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A node started by a test maps no port on this machine's gateway: tests talk only to
  // loopback and their own namespaces.
  static constexpr char kNoPortMapping[] = "KIV_PORT_MAPPING=0";
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KIV_PORT_MAPPING=", 17) != 0) envp.push_back(*e);
  }
  envp.push_back(const_cast<char*>(kNoPortMapping));
  envp.push_back(nullptr);
  const char* dir = workdir.empty() ? nullptr : workdir.c_str();

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // no other child inherits this pipe
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (dir != nullptr && chdir(dir) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  out_fd_ = fds[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

void ChildProcess::Drain(int timeout_ms) {
  if (out_fd_ < 0) return;
  pollfd p{out_fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0) {  // the child closed its end
        close(out_fd_);
        out_fd_ = -1;
      }
      return;
    }
    output_.append(buf, static_cast<size_t>(n));
  }
}

bool ChildProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline || out_fd_ < 0) {
      Drain(0);
      return output_.find(needle) != std::string::npos;
    }
    Drain(50);
  }
  return true;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (exited_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Drain(20);
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      while (out_fd_ >= 0) Drain(100);
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
  }
  return -1;
}

void ChildProcess::Kill(int sig) {
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

std::string NodeBinary() { return std::string(KIV_BINARY_DIR) + "/kiv"; }

}  // namespace kiv::testing
