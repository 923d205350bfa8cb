// bringup-fault-endings DIR: writes the ending that bringup-sim must give for the run without
// a fault and for every fault of its catalogue alone (a fault that takes a value once for each
// value the fault matrix gives it), as the fault matrix's oracle of the failure table has it.
// Case N gets three files: DIR/N.args (bringup-sim's arguments, one line, empty for the run
// without a fault), DIR/N.status (the exit status) and DIR/N.out (standard output, byte for
// byte). Scripts that run bringup-sim another way (under memcheck) compare against them.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/fault_matrix.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  f.close();
  if (!f) std::fprintf(stderr, "bringup-fault-endings: cannot write %s\n", path.c_str());
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: bringup-fault-endings DIR\n");
    return argc == 2 ? 0 : 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  for (const fault_matrix::Case& c : fault_matrix::SingleCases()) {
    const fault_matrix::Expectation e = fault_matrix::Expect(c);
    if (e.status < 0) {
      std::fprintf(stderr, "bringup-fault-endings: the oracle has no ending for %s\n", c.name.c_str());
      return 1;
    }
    std::string args;
    for (const std::string& f : c.faults) args += (args.empty() ? "--fault " : " --fault ") + f;
    const std::string base = dir + "/" + std::to_string(n++);
    if (!WriteFile(base + ".args", args + "\n") || !WriteFile(base + ".status", std::to_string(e.status) + "\n") ||
        !WriteFile(base + ".out", e.out)) {
      return 1;
    }
  }
  return 0;
}
