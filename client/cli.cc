// filebroker-cli: the broker's operations from a shell, through the client library.
//
// Exit status: 0 done; 1 "probe" answered not ready; 2 usage; 3 to 7 the broker refused the request
// ("invalid", "unavailable", "changed", "limit", "unsupported" in that order); 8 the broker could not be
// started, died, timed out or broke the protocol; 9 writing the output failed.

#include "filebroker/client.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fbc = filebroker::client;

namespace {

constexpr int exitNotReady = 1;
constexpr int exitUsage = 2;
constexpr int exitRefusedBase = 3;  // + the BrokerError's position
constexpr int exitBroker = 8;
constexpr int exitOutput = 9;

const char* const usage =
    "usage: filebroker-cli [--broker PATH] [--timeout SECONDS] COMMAND ARGS\n"
    "  probe STAGING     whether STAGING is private to this user (exit 0 ready, 1 not)\n"
    "  ls PATH           the members of the directory PATH, one \"kind<TAB>name\" a line\n"
    "  find PATH QUERY   names below the directory PATH containing QUERY, ignoring case\n"
    "  cat PATH          the bytes of the file PATH on standard output\n"
    "  stat PATH         \"kind<TAB>name\" of PATH\n"
    "The broker is --broker PATH, else $FILEBROKER, else \"filebroker\" next to this program.\n"
    "Exit status: 0 done, 1 not ready, 2 usage, 3 invalid, 4 unavailable, 5 changed, 6 limit,\n"
    "7 unsupported, 8 broker failed (not started, died, timed out, protocol), 9 output failed.\n";

/// What the command was about, for messages: "cat /srv/a".
std::string subject;

struct UsageError {
  std::string message;
};

/// Where the broker is: an explicit choice first, then the one installed beside this program.
std::string findBroker(const std::optional<std::string>& flag) {
  if (flag) return *flag;
  if (const char* fromEnvironment = std::getenv("FILEBROKER"); fromEnvironment && *fromEnvironment) {
    return fromEnvironment;
  }
  std::string self(PATH_MAX, '\0');
  ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0) return "filebroker";
  self.resize(static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + "filebroker";
}

/// The broker takes absolute paths only; a relative one is taken from the working directory.
std::string absolute(const std::string& path) {
  if (path.empty()) throw UsageError{"empty path"};
  if (path.front() == '/') return path;
  std::string cwd(PATH_MAX, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) throw UsageError{std::string("getcwd: ") + std::strerror(errno)};
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

/// Opens PATH as its parent directory's member, so the broker's per-member checks (same device, one
/// hard link, no link) apply to the last step. "/" and paths ending in "." or ".." are opened whole.
fbc::Entry openMember(fbc::Client& broker, const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.rfind('/');
  std::string name = trimmed.substr(slash + 1);
  if (trimmed == "/" || name == "." || name == "..") return broker.root(path);
  std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  fbc::Entry directory = broker.root(parent);
  return broker.child(directory.handle, name);
}

/// Names come from the file system: control characters (a terminal escape sequence in a file name) and
/// the backslash are printed as \xNN so the output is one line per entry and cannot drive the terminal.
std::string printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

const char* kindName(fbc::Kind kind) { return kind == fbc::Kind::directory ? "directory" : "file"; }

void printEntry(const fbc::Entry& entry) { std::cout << kindName(entry.kind) << '\t' << printable(entry.name) << '\n'; }

void printListing(const fbc::Listing& listing) {
  for (const fbc::Entry& entry : listing.entries) printEntry(entry);
  if (listing.truncated) {
    std::cerr << "filebroker-cli: truncated: a bound (2000 names, 100 results, 8 levels or one second) ended "
                 "the walk early\n";
  }
}

int run(const std::vector<std::string>& args) {
  std::optional<std::string> brokerFlag;
  long timeoutSeconds = 15;
  std::size_t at = 0;
  for (; at < args.size() && args[at].starts_with("--"); ++at) {
    if (args[at] == "--") {
      ++at;
      break;
    }
    if (args[at] == "--help") {
      std::cout << usage;
      return 0;
    }
    if (at + 1 >= args.size()) throw UsageError{args[at] + " needs a value"};
    if (args[at] == "--broker") {
      brokerFlag = args[++at];
    } else if (args[at] == "--timeout") {
      char* end = nullptr;
      timeoutSeconds = std::strtol(args[++at].c_str(), &end, 10);
      if (*end != '\0' || timeoutSeconds <= 0) throw UsageError{"--timeout takes a whole number of seconds"};
    } else {
      throw UsageError{"unknown option " + args[at]};
    }
  }
  if (at >= args.size()) throw UsageError{"no command"};
  const std::string& command = args[at];
  std::vector<std::string> operands(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  std::size_t wanted = command == "find" ? 2 : 1;
  if (command != "probe" && command != "ls" && command != "find" && command != "cat" && command != "stat") {
    throw UsageError{"unknown command " + command};
  }
  if (operands.size() != wanted) throw UsageError{command + " takes " + std::to_string(wanted) + " operand(s)"};
  subject = command + " " + operands[0];

  fbc::Options options;
  options.executable = findBroker(brokerFlag);
  options.replyTimeout = std::chrono::seconds(timeoutSeconds);
  if (command == "probe") options.staging = operands[0];
  std::string path = command == "probe" ? "" : absolute(operands[0]);

  fbc::Client broker(options);
  if (command == "probe") {
    bool ready = broker.probe();
    std::cout << (ready ? "ready" : "not ready") << '\n';
    return ready ? 0 : exitNotReady;
  }
  if (command == "ls") {
    fbc::Entry entry = broker.root(path);
    if (entry.kind == fbc::Kind::file) {
      printEntry(entry);
    } else {
      printListing(broker.list(entry.handle));
    }
  } else if (command == "find") {
    printListing(broker.search(broker.root(path).handle, operands[1]));
  } else if (command == "stat") {
    printEntry(openMember(broker, path));
  } else if (command == "cat") {
    std::string bytes = broker.read(openMember(broker, path).handle);
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "filebroker-cli: cannot write the output\n";
    return exitOutput;
  }
  (void)broker.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return run(args);
  } catch (const UsageError& error) {
    std::cerr << "filebroker-cli: " << error.message << '\n' << usage;
    return exitUsage;
  } catch (const fbc::BrokerRefusal& refusal) {
    std::cerr << "filebroker-cli: " << subject << ": " << filebroker::wireName(refusal.code()) << ": "
              << fbc::describe(refusal.code()) << '\n';
    return exitRefusedBase + static_cast<int>(refusal.code());
  } catch (const fbc::Error& error) {
    std::cerr << "filebroker-cli: " << subject << ": broker failed: " << error.what() << '\n';
    return exitBroker;
  }
}
