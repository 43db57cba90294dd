#pragma once

#include <optional>
#include <string>

namespace filebroker {

/// What the broker was started to do.
struct CommandLine {
  /// --version or --help: print and exit instead of serving.
  enum class Request { serve, version, help };
  Request request = Request::serve;
  std::optional<std::string> stagingPath;
};

/// `filebroker [--version | --help | [--] STAGING]`. Only the first argument is looked at: the staging
/// path is taken verbatim, further arguments are ignored, and "--" lets a staging directory be named
/// "--help" or "--version".
CommandLine readCommandLine(int argc, const char* const* argv);

/// Writes the version or the help text to standard output; returns the exit status (1 when the text
/// could not be written).
int printInformation(CommandLine::Request request);

}  // namespace filebroker
