/*
 * Runs a Node.js libp2p peer script as a child process and turns the JSON lines it prints into
 * events that tests can wait for. Start forks the child with pipes in place of its stdin and
 * stdout. It can first move the child into another network namespace, and it must be called before
 * Send or Next, because it is what assigns in_ and out_. Send writes one newline-terminated line.
 * Next first searches the queued events, then reads more lines through ReadLine until one matches,
 * an error event appears, or the deadline passes. The destructor stops and reaps the child.
 */
#include "p2p/js_peer.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <filesystem>
#include <istream>

namespace kiv::p2p::testing {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The child changes into this directory, so the relative script paths in Start resolve against it.
const std::string kInteropDir = std::string(KIV_SOURCE_DIR) + "/tests/interop";

// Tries each colon-separated PATH entry; for "/usr/bin:/bin" it checks /usr/bin/node and then
// /bin/node, and after the last entry start becomes size()+1, which ends the loop.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> JsPeer::Unavailable() {
  if (!OnPath("node")) return "node is not installed";
  if (!std::filesystem::exists(kInteropDir + "/node_modules/libp2p/package.json")) {
    return "the npm packages are not installed in tests/interop (scripts/install-deps)";
  }
  return std::nullopt;
}

JsPeer::JsPeer(asio::io_context& io) : io_(io), in_(io), out_(io) {}

JsPeer::~JsPeer() {
  // pid_ stays at or below zero unless a fork succeeded. The blocking waitpid reaps the child so
  // it does not linger as a zombie.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

Status JsPeer::Start(bool unsigned_messages) {
  return Start(unsigned_messages ? std::vector<std::string>{"--unsigned"}
                                 : std::vector<std::string>{});
}

Status JsPeer::Start(const std::vector<std::string>& flags) {
  // The flags come after peer.mjs, so they reach the script's own arguments rather than node's.
  std::vector<std::string> args = {"node", "--import", "./polyfill.mjs", "peer.mjs"};
  args.insert(args.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  // argv points into args, so args must stay alive until execvp.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the parent's pipe ends out of node; the copies made by dup2 lose the flag and
  // survive the exec.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    return Status::IOError("pipe failed");
  }
  const char* netns = netns_.empty() ? nullptr : netns_.c_str();
  pid_ = fork();
  if (pid_ < 0) return Status::IOError("fork failed");
  // Exit codes 125, 126 and 127 tell a namespace, chdir or exec failure apart in the child's wait
  // status.
  if (pid_ == 0) {
    if (netns) {
      const int fd = open(netns, O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(125);
    }
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    if (chdir(kInteropDir.c_str()) != 0) _exit(126);
    execvp("node", argv.data());
    _exit(127);
  }
  // Without closing the child's ends here, the parent would hold the write end of from_child open,
  // and reads would never see end-of-file after node exits.
  close(to_child[0]);
  close(from_child[1]);
  in_.assign(to_child[1]);
  out_.assign(from_child[0]);
  return Status::OK();
}

Awaitable<Status> JsPeer::Send(const std::string& json_line) {
  std::string line = json_line + "\n";
  auto [ec, n] =
      co_await asio::async_write(in_, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Status::IOError("js peer stdin: " + ec.message());
  co_return Status::OK();
}

Awaitable<Status> JsPeer::ReadLine() {
  auto [ec, n] =
      co_await asio::async_read_until(out_, buffer_, '\n', asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Status::IOError("js peer stdout: " + ec.message());
  std::istream is(&buffer_);
  std::string line;
  std::getline(is, line);
  auto doc = std::make_shared<rapidjson::Document>();
  doc->Parse(line.c_str());
  // Lines that are not objects with an "event" member are set aside and still return OK, so Next
  // simply reads again.
  if (doc->HasParseError() || !doc->IsObject() || !doc->HasMember("event")) {
    stderr_lines_.push_back(line);  // a log line the packages printed
    co_return Status::OK();
  }
  events_.push_back(std::move(doc));
  co_return Status::OK();
}

Awaitable<Result<std::shared_ptr<rapidjson::Document>>> JsPeer::Next(
    const std::string& name, std::function<bool(const rapidjson::Document&)> match,
    std::chrono::milliseconds timeout) {
  // One absolute deadline is shared by every read in the loop, so the whole wait never exceeds the
  // timeout.
  const auto until = std::chrono::steady_clock::now() + timeout;
  size_t checked = 0;
  for (;;) {
    // checked survives outer iterations, so events already rejected are not examined again. An
    // erase happens only just before returning, so indices stay valid.
    for (; checked < events_.size(); ++checked) {
      const auto& e = *events_[checked];
      if (name == e["event"].GetString() && (!match || match(e))) {
        auto found = events_[checked];
        events_.erase(events_.begin() + static_cast<long>(checked));
        co_return found;
      }
      // An error event fails the wait only if it comes before the wanted event. It is not removed,
      // so later calls that reach it fail the same way.
      if (std::string("error") == e["event"].GetString() && e.HasMember("message")) {
        co_return Status::Error(std::string("js peer: ") + e["message"].GetString());
      }
    }
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      co_return Status::Timeout("js peer: no \"" + name + "\" event");
    }
    asio::steady_timer timer(io_, left);
    // Races a line read against the timer. Index 0 holds ReadLine's Status and index 1 means the
    // timer fired first.
    auto outcome = co_await (ReadLine() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return Status::Timeout("js peer: no \"" + name + "\" event");
    Status s = std::get<0>(outcome);
    if (!s.ok()) co_return s;
  }
}

}  // namespace kiv::p2p::testing
