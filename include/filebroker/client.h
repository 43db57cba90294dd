#pragma once

// The C++ client of filebroker: starts the broker as a child process and speaks its JSON-lines protocol.
//
// Example (a whole program; the tests compile it with -Wall -Wextra -Werror):
//
//   #include <filebroker/client.h>
//
//   #include <iostream>
//
//   int main(int argc, char** argv) {
//     if (argc != 2) return 2;
//     try {
//       filebroker::client::Client broker({});  // the installed broker, no staging directory
//       auto folder = broker.root(argv[1]);
//       for (const auto& entry : broker.list(folder.handle).entries) std::cout << entry.name << '\n';
//       return broker.finish();
//     } catch (const filebroker::client::Error& error) {  // refused, or the broker failed
//       std::cerr << argv[1] << ": " << error.what() << '\n';
//       return 1;
//     }
//   }
//
// Every call sends one request and waits for its reply. A refusal from the broker is thrown as
// BrokerRefusal carrying the broker's own error code; a broker that cannot be started, dies, answers
// too slowly or breaks the protocol is thrown as one of the other client::Error classes, and from then
// on the session is over (the broker is stopped, and every later call throws BrokerGone). So is a
// session whose call was cut short after its request went out (by std::bad_alloc, say): its reply
// is never taken as the answer to a later call.
// A Client is not thread-safe: use one per thread, or lock around it.

#include "filebroker/broker_error.h"
#include "filebroker/version.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace filebroker::client {

using filebroker::BrokerError;
using filebroker::wireName;

/// The broker's number for an opened object; valid until closed, never reused within one session.
using Handle = std::int64_t;

enum class Kind { directory, file };

/// One opened object as the broker describes it: "name" is its bare name, never a path.
struct Entry {
  Handle handle = 0;
  Kind kind = Kind::file;
  std::string name;
};

/// The reply to "list" and "search". `truncated` is true when a bound (names examined, results, depth,
/// time) ended the walk early; the entries found so far are still valid handles.
struct Listing {
  std::vector<Entry> entries;
  bool truncated = false;
};

/// Where the broker's standard error goes. It writes nothing there itself, but a sanitizer or the
/// dynamic loader might, so by default it is shared with the host's.
enum class Stderr { inherit, discard };

struct Options {
  /// Path of the broker executable. Run directly (no shell, no PATH search).
  std::string executable = installedBroker;
  /// The staging directory that probe() examines; the broker's one argument.
  std::optional<std::string> staging;
  /// Longest wait for one whole reply, measured from sending the request.
  std::chrono::milliseconds replyTimeout{15000};
  /// How long the destructor (and finish()) waits for the broker to exit after closing its input,
  /// before killing it.
  std::chrono::milliseconds exitGrace{2000};
  Stderr stderrMode = Stderr::inherit;
};

/// Base of everything this library throws, out of memory (std::bad_alloc) aside.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The broker refused the request; `code()` is its error code. The session goes on.
class BrokerRefusal : public Error {
 public:
  explicit BrokerRefusal(BrokerError code);
  BrokerError code() const noexcept { return code_; }

 private:
  BrokerError code_;
};

/// The broker could not be started (missing executable, no permission, out of resources).
class StartError : public Error {
 public:
  using Error::Error;
};

/// The broker exited, closed its output, or is no longer usable after an earlier failure.
class BrokerGone : public Error {
 public:
  using Error::Error;
};

/// The broker sent something that is not a reply of the protocol: a line that is not JSON, an object of
/// the wrong shape, an unknown error code, bad base64, or a line longer than any reply can be.
class ProtocolError : public Error {
 public:
  using Error::Error;
};

/// The call was used in a way it cannot serve (a request line holding a line feed). Nothing was sent;
/// the session goes on.
class UsageError : public Error {
 public:
  using Error::Error;
};

/// No complete reply arrived within Options::replyTimeout. The broker is killed: a late reply would
/// otherwise be taken as the answer to the next request.
class ReplyTimeout : public Error {
 public:
  using Error::Error;
};

/// The one-line meaning of a broker error code, for messages to people.
const char* describe(BrokerError code) noexcept;

class Client {
 public:
  /// Starts the broker. Throws StartError.
  explicit Client(Options options);
  /// Closes the broker's input, waits up to exitGrace for it to exit, kills it otherwise, and reaps it.
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Whether the staging directory is private to the broker's user. Refused "unavailable" when there
  /// is no staging directory or it cannot be opened.
  bool probe();
  /// Opens an absolute path (no symbolic link in any component) for reading.
  Entry root(const std::string& path);
  /// Opens one member of a directory.
  Entry child(Handle directory, const std::string& name);
  /// The members of a directory, each opened under a new handle.
  Listing list(Handle directory);
  /// Members of the tree below a directory whose names contain `query`, ignoring case.
  Listing search(Handle directory, const std::string& query);
  /// The whole content of a file (at most 20 MiB), decoded as it arrives.
  std::string read(Handle file);
  /// The same content handed to `sink` a piece at a time, in order, as the reply arrives, so the host
  /// holds a piece (at most 48 KiB of a reply framed as the broker frames it) rather than the file;
  /// time spent in `sink` does not count towards replyTimeout. A refusal is thrown before any piece.
  /// When the broker fails part way, the pieces already handed over are only the beginning of the file.
  /// An exception from `sink` ends the session, as any call cut short does. An empty `sink` throws
  /// UsageError.
  void read(Handle file, const std::function<void(std::string_view)>& sink);
  /// Forgets a handle.
  void close(Handle handle);

  /// Sends one raw request line (no line feed) and returns the raw reply line, for tools that show the
  /// protocol itself. Refusals are not interpreted. A line holding a line feed throws UsageError.
  std::string exchange(const std::string& line);

  /// The broker's process id while it runs, -1 once it has been reaped.
  pid_t pid() const noexcept;
  /// Ends the session as the destructor does and returns the broker's exit status, or -1 when it was
  /// killed by a signal. Later calls throw BrokerGone.
  int finish();

 private:
  struct Impl;
  /// The session, or BrokerGone when this Client was moved from.
  Impl& impl();
  std::unique_ptr<Impl> impl_;
};

}  // namespace filebroker::client
