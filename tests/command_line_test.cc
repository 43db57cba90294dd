// The broker's command line: the first argument decides; --version and --help are answered only there,
// and "--" lets the staging directory have any name.

#include "service/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace filebroker {
namespace {

using Request = CommandLine::Request;

struct Case {
  std::vector<const char*> arguments;  // after the program name
  Request request;
  std::optional<std::string> stagingPath;
};

TEST(CommandLineTest, FirstArgumentDecides) {
  const Case cases[] = {
      {{}, Request::serve, std::nullopt},
      {{"/srv/staging"}, Request::serve, "/srv/staging"},
      {{"/srv/staging", "--help"}, Request::serve, "/srv/staging"},  // further arguments are ignored
      {{"--version"}, Request::version, std::nullopt},
      {{"--help"}, Request::help, std::nullopt},
      {{"--version", "/srv/staging"}, Request::version, std::nullopt},
      {{"--"}, Request::serve, std::nullopt},
      {{"--", "--help"}, Request::serve, "--help"},
      {{"--", "--"}, Request::serve, "--"},
      {{"--", "/srv/staging", "extra"}, Request::serve, "/srv/staging"},
      {{"-h"}, Request::serve, "-h"},  // taken verbatim, as every other name
      {{""}, Request::serve, ""},
      {{"--help=yes"}, Request::serve, "--help=yes"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"filebroker"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandLine parsed = readCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(parsed.request, c.request) << shown;
    EXPECT_EQ(parsed.stagingPath, c.stagingPath) << shown;
  }
}

}  // namespace
}  // namespace filebroker
