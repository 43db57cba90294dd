#include "service/command_line.h"

#include "filebroker/version.h"

#include <cstdio>
#include <string_view>

namespace filebroker {

namespace {

constexpr std::string_view helpText =
    "usage: filebroker [--] [STAGING]\n"
    "       filebroker --version | --help\n"
    "Serves read-only file requests, one JSON object per line on standard input, one reply per line on\n"
    "standard output, until standard input ends. STAGING is the directory that \"probe\" examines;\n"
    "put -- before it when it is named --help or --version. See filebroker(1).\n";

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine commandLine;
  if (argc < 2) return commandLine;
  std::string_view first = argv[1];
  if (first == "--version") {
    commandLine.request = CommandLine::Request::version;
  } else if (first == "--help") {
    commandLine.request = CommandLine::Request::help;
  } else if (first == "--") {
    if (argc >= 3) commandLine.stagingPath = argv[2];
  } else {
    commandLine.stagingPath = argv[1];
  }
  return commandLine;
}

int printInformation(CommandLine::Request request) {
  if (request == CommandLine::Request::version) {
    std::printf("filebroker %s\n", version);
  } else {
    std::fwrite(helpText.data(), 1, helpText.size(), stdout);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace filebroker
