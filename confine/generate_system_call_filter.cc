// Build step: compiles the broker's system-call policy with libseccomp and writes the resulting BPF as a
// C++ array, so that the broker loads a ready program at start-up instead of spending milliseconds of
// every start on compiling the same one. Usage: generate_system_call_filter OUTPUT
#include "confine/system_call_policy.h"

#include <linux/filter.h>

#include <cstdio>
#include <fstream>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  filebroker::FilterContext policy = filebroker::buildSystemCallPolicy();
  std::unique_ptr<std::FILE, decltype(&std::fclose)> scratch(std::tmpfile(), &std::fclose);
  if (!policy || !scratch || seccomp_export_bpf(policy.get(), fileno(scratch.get())) != 0) return 1;
  std::rewind(scratch.get());
  std::ofstream out(argv[1]);
  out << "// Generated at build time by confine/generate_system_call_filter.cc from the policy in\n"
         "// confine/system_call_policy.cc. Do not edit.\n"
         "inline constexpr sock_filter systemCallFilter[] = {\n";
  sock_filter instruction{};
  while (std::fread(&instruction, sizeof instruction, 1, scratch.get()) == 1) {
    out << "    {" << instruction.code << ", " << unsigned{instruction.jt} << ", " << unsigned{instruction.jf} << ", "
        << instruction.k << "u},\n";
  }
  out << "};\n";
  return out.good() ? 0 : 1;
}
