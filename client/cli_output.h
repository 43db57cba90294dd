#pragma once

#include "filebroker/client.h"

#include <chrono>
#include <string>
#include <string_view>

namespace filebroker::cli {

/// Where filebroker-cli's results go: lines for people ("kind<TAB>name", with -l
/// "kind<TAB>mode<TAB>size<TAB>time<TAB>name"), or with --json one JSON object per line on standard
/// output, each naming the operand it answers in "path".
class Output {
 public:
  Output(bool json, bool longFormat) : json_(json), long_(longFormat) {}

  /// Before the results of one operand of several, as ls does: "PATH:" after a blank line.
  void heading(const std::string& path, bool first) const;
  /// One object; a search hit is named by its path below the searched directory.
  void entry(const std::string& path, const client::Entry& entry) const;
  /// A bound ended a listing or search early; the entries printed are all there is.
  void truncated(const std::string& path) const;
  void content(const std::string& path, const std::string& bytes) const;
  /// Whether a file's bytes are written piece by piece as they arrive (plain output), rather than whole
  /// by content() (--json: one object per file).
  bool takesPieces() const noexcept { return !json_; }
  /// The next piece of a file's bytes, in plain output.
  void piece(std::string_view bytes) const;
  void ready(const std::string& path, bool ready) const;
  /// Refusals and failures always go to standard error as a message; with --json, also to standard
  /// output as an object, so a script sees every operand answered.
  void refused(const std::string& path, BrokerError code) const;
  void failed(const std::string& path, const std::string& reason) const;

 private:
  bool json_;
  bool long_;
};

/// Modification time for people: "YYYY-MM-DDTHH:MM:SSZ", UTC, to the second.
std::string utcTime(std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> when);

/// The meaning of a refusal in the words of filebroker-cli(1), DIAGNOSTICS.
const char* refusalMeaning(BrokerError code) noexcept;

}  // namespace filebroker::cli
