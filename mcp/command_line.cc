#include "mcp/command_line.h"

#include "filebroker/version.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace filebroker::mcp {
namespace {

constexpr std::string_view helpText =
    "Usage: filebroker-mcp [--max-reply-bytes N] [--] [DIR...]\n"
    "       filebroker-mcp --version | --help\n"
    "\n"
    "A read-only Model Context Protocol server for files, over standard input and output. Tools reach\n"
    "only files and directories inside the DIRs (narrowed further by the host's roots, when it has\n"
    "any), never through a symbolic link, never a special file, a hard-linked file or another mount.\n"
    "\n"
    "  --max-reply-bytes N   largest reply message in bytes (default 10000000)\n"
    "\n"
    "See filebroker-mcp(1).\n";

}  // namespace

McpCommandLine readMcpCommandLine(int argc, const char* const* argv) {
  McpCommandLine line;
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--version") {
      line.request = McpCommandLine::Request::version;
      return line;
    } else if (!optionsEnded && argument == "--help") {
      line.request = McpCommandLine::Request::help;
      return line;
    } else if (!optionsEnded && argument == "--max-reply-bytes") {
      char* end = nullptr;
      const char* value = index + 1 < argc ? argv[++index] : "";
      const unsigned long long bytes = std::strtoull(value, &end, 10);
      if (*value == '\0' || *end != '\0' || bytes < 1024 || bytes > (1ULL << 40)) {
        line.request = McpCommandLine::Request::invalid;
        line.complaint = "--max-reply-bytes takes a number of bytes, 1024 or more";
        return line;
      }
      line.bounds.replyBytes = static_cast<std::size_t>(bytes);
    } else if (!optionsEnded && argument.starts_with("--")) {
      line.request = McpCommandLine::Request::invalid;
      line.complaint = "unknown option " + std::string(argument);
      return line;
    } else {
      line.directories.emplace_back(argument);
    }
  }
  return line;
}

int printMcpInformation(McpCommandLine::Request request) {
  if (request == McpCommandLine::Request::version) {
    std::printf("filebroker-mcp %s\n", filebroker::version);
  } else {
    std::fwrite(helpText.data(), 1, helpText.size(), stdout);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace filebroker::mcp
