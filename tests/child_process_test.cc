// Starting a program on two pipes and owning it until it is reaped: what the client library, the test
// harness and the benchmarks share. Every child here is ended and reaped before its test returns.

#include "process/child_process.h"
#include "process/pipe.h"
#include "process/spawn_piped.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <variant>

extern char** environ;

namespace filebroker {
namespace {

using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

/// True when nothing was left of `pid` to reap: no process, no zombie. What is left is killed and
/// reaped, so a failed check leaves no process behind.
bool gone(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD) return true;
  (void)::kill(pid, SIGKILL);
  (void)::waitpid(pid, nullptr, 0);
  return false;
}

/// A forked child that ends at once with `code`.
ChildProcess exitingWith(int code) {
  pid_t pid = ::fork();
  if (pid == 0) _exit(code);
  EXPECT_GT(pid, 0);
  return ChildProcess(pid);
}

/// A forked child that runs until it is killed.
ChildProcess runningUntilKilled() {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  EXPECT_GT(pid, 0);
  return ChildProcess(pid);
}

/// Sets how this process handles `signal` while it lives.
class SignalDisposition {
 public:
  SignalDisposition(int signal, sighandler_t handler) : signal_(signal), previous_(::signal(signal, handler)) {}
  ~SignalDisposition() { (void)::signal(signal_, previous_); }
  SignalDisposition(const SignalDisposition&) = delete;
  SignalDisposition& operator=(const SignalDisposition&) = delete;

 private:
  int signal_;
  sighandler_t previous_;
};

/// Standard input and output closed while it lives (gtest's output is parked on other numbers).
class StandardStreamsClosed {
 public:
  StandardStreamsClosed() : input_(::fcntl(0, F_DUPFD_CLOEXEC, 3)), output_(::fcntl(1, F_DUPFD_CLOEXEC, 3)) {
    (void)::close(0);  // the point of the fixture: a host that runs without these two
    (void)::close(1);
  }
  ~StandardStreamsClosed() {
    (void)::dup2(input_.get(), 0);
    (void)::dup2(output_.get(), 1);
  }
  StandardStreamsClosed(const StandardStreamsClosed&) = delete;
  StandardStreamsClosed& operator=(const StandardStreamsClosed&) = delete;

 private:
  UniqueFd input_;
  UniqueFd output_;
};

bool closeOnExec(const UniqueFd& fd) { return (::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) != 0; }

TEST(Pipe, EndsAreCloseOnExecAndConnected) {
  PipeEnds pipe = openPipe();
  ASSERT_TRUE(pipe.read && pipe.write);
  EXPECT_TRUE(closeOnExec(pipe.read));
  EXPECT_TRUE(closeOnExec(pipe.write));
  ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
  char got = 0;
  ASSERT_EQ(::read(pipe.read.get(), &got, 1), 1);
  EXPECT_EQ(got, 'x');
}

TEST(Pipe, EndsStayAboveTheStandardStreamsWhenTheseAreClosed) {
  // Without the move, a child's dup2 of the read end onto 0 and the write end onto 1 would close the
  // one end it has just placed, and the broker would talk to itself.
  int readEnd = -1;
  int writeEnd = -1;
  bool bothCloseOnExec = false;
  bool lowNumbersStillClosed = false;
  {
    StandardStreamsClosed closed;
    PipeEnds pipe = openPipe();  // closed again before the streams come back
    readEnd = pipe.read.get();
    writeEnd = pipe.write.get();
    bothCloseOnExec = pipe.read && pipe.write && closeOnExec(pipe.read) && closeOnExec(pipe.write);
    lowNumbersStillClosed = ::fcntl(0, F_GETFD) < 0 && ::fcntl(1, F_GETFD) < 0;
  }
  EXPECT_GT(readEnd, 2);
  EXPECT_GT(writeEnd, 2);
  EXPECT_TRUE(bothCloseOnExec);
  EXPECT_TRUE(lowNumbersStillClosed) << "the low numbers the pipe got first must be given back";
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
  ChildProcess exited = exitingWith(3);
  ASSERT_TRUE(exited.waitUntil(Clock::now() + 20s));
  EXPECT_EQ(exited.pid(), -1);
  EXPECT_EQ(exited.exitCode(), 3);
  EXPECT_EQ(exited.terminatingSignal(), 0);

  ChildProcess killed = runningUntilKilled();
  const pid_t pid = killed.pid();
  EXPECT_FALSE(killed.waitUntil(Clock::now())) << "a running child is not reaped";
  EXPECT_EQ(killed.pid(), pid);
  killed.kill();
  EXPECT_EQ(killed.pid(), -1);
  EXPECT_EQ(killed.exitCode(), -1);
  EXPECT_EQ(killed.terminatingSignal(), SIGKILL);
  EXPECT_TRUE(gone(pid));
}

TEST(ChildProcess, StopByLetsAChildThatEndsInTimeEndItself) {
  ChildProcess child = exitingWith(0);
  child.stopBy(Clock::now() + 20s);
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_EQ(child.terminatingSignal(), 0);
}

TEST(ChildProcess, StopByKillsAChildPastTheDeadline) {
  ChildProcess child = runningUntilKilled();
  const pid_t pid = child.pid();
  const auto started = Clock::now();
  child.stopBy(started + 100ms);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(child.terminatingSignal(), SIGKILL);
  EXPECT_TRUE(gone(pid));
}

TEST(ChildProcess, NoChildOutlivesItsOwner) {
  pid_t destroyed = -1;
  {
    ChildProcess child = runningUntilKilled();
    destroyed = child.pid();
  }
  EXPECT_TRUE(gone(destroyed)) << "the destructor kills and reaps";

  ChildProcess replaced = runningUntilKilled();
  const pid_t overwritten = replaced.pid();
  replaced = exitingWith(0);
  EXPECT_TRUE(gone(overwritten)) << "a child replaced by another is killed and reaped";
  ChildProcess moved(std::move(replaced));
  EXPECT_EQ(replaced.pid(), -1);
  ASSERT_TRUE(moved.waitUntil(Clock::now() + 20s));
  EXPECT_EQ(moved.exitCode(), 0);
}

TEST(ChildProcess, AChildTheKernelReapedEndsWithAnUnknownStatus) {
  // A host that ignores SIGCHLD has its children reaped by the kernel: waiting must end, not spin or
  // report a status it never saw.
  SignalDisposition ignored(SIGCHLD, SIG_IGN);
  ChildProcess child = exitingWith(7);
  ASSERT_TRUE(child.waitUntil(Clock::now() + 20s));
  EXPECT_FALSE(child.waitStatus().has_value());
  EXPECT_EQ(child.exitCode(), -1);
}

/// `program` with `arguments`, started on two pipes; fails the test when it cannot be started.
PipedProcess spawned(std::vector<std::string> arguments, ChildStderr stderrMode = ChildStderr::inherit) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  auto started = spawnPiped(argv[0], argv.data(), environ, stderrMode);
  if (const SpawnFailure* failure = std::get_if<SpawnFailure>(&started)) {
    ADD_FAILURE() << failure->step << ": " << failure->error;
    return {};
  }
  return std::get<PipedProcess>(std::move(started));
}

TEST(SpawnPiped, TheProgramReadsAndWritesThroughThePipes) {
  PipedProcess cat = spawned({"/bin/cat"});
  ASSERT_TRUE(cat.process);
  ASSERT_EQ(::write(cat.input.get(), "line\n", 5), 5);
  cat.input.reset();
  std::string echoed;
  char chunk[64];
  for (ssize_t got; (got = ::read(cat.output.get(), chunk, sizeof chunk)) > 0;) {
    echoed.append(chunk, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(echoed, "line\n");
  cat.process.stopBy(Clock::now() + 20s);
  EXPECT_EQ(cat.process.exitCode(), 0);
}

TEST(SpawnPiped, AMissingProgramIsRefusedAsSuch) {
  char path[] = "/nonexistent/program";
  char* argv[] = {path, nullptr};
  auto started = spawnPiped(path, argv, environ, ChildStderr::inherit);
  const SpawnFailure* failure = std::get_if<SpawnFailure>(&started);
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->programRefused);
  EXPECT_EQ(failure->error, ENOENT);
}

TEST(SpawnPiped, IgnoredAndBlockedSignalsAreNotHandedOn) {
  // A host that ignores SIGTERM, or blocks it, must still start a child that SIGTERM ends.
  struct Case {
    const char* what;
    bool block;
  };
  for (const Case& c : {Case{"ignored", false}, Case{"blocked", true}}) {
    SignalDisposition ignored(SIGTERM, c.block ? SIG_DFL : SIG_IGN);
    sigset_t term;
    sigset_t previous;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(c.block ? SIG_BLOCK : SIG_UNBLOCK, &term, &previous), 0);
    PipedProcess cat = spawned({"/bin/cat"});
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
    ASSERT_TRUE(cat.process);
    ASSERT_EQ(::kill(cat.process.pid(), SIGTERM), 0);
    cat.process.stopBy(Clock::now() + 20s);
    EXPECT_EQ(cat.process.terminatingSignal(), SIGTERM) << c.what;
  }
}

TEST(SpawnPiped, DiscardedStandardErrorGoesToDevNull) {
  PipedProcess cat = spawned({"/bin/cat"}, ChildStderr::discard);
  ASSERT_TRUE(cat.process);
  char target[64] = {};
  const std::string link = "/proc/" + std::to_string(cat.process.pid()) + "/fd/2";
  // posix_spawn returns once the child's descriptors are in place.
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/dev/null");
}

}  // namespace
}  // namespace filebroker
