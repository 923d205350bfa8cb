// The bringup-sim program.
//
// Started by the ./bringup-sim script with BRINGUP_SIM_SOURCES (the list of the files and
// directories the tool is built from, written as its build began) and BRINGUP_SIM_SCRIPT (the
// script), it first checks that none of them is newer than the list or gone; otherwise it
// starts the script again with BRINGUP_SIM_BUILD=1 to build first. Done here, the check costs
// one stat per source and no process of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bringup_sim_main.h"

namespace {

bool Newer(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

bool SourcesChanged(const char* list) {
  struct stat built;
  FILE* f = std::fopen(list, "r");
  if (f == nullptr || ::fstat(::fileno(f), &built) != 0) {
    if (f != nullptr) std::fclose(f);
    return true;
  }
  bool changed = false;
  char line[4096];
  while (!changed && std::fgets(line, sizeof line, f) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    struct stat st;
    changed = ::stat(line, &st) != 0 || Newer(st, built);
  }
  std::fclose(f);
  return changed;
}

// Starts the script again to build the tool first; returns only if that cannot be done.
void Rebuild(const char* script, int argc, char** argv) {
  ::setenv("BRINGUP_SIM_BUILD", "1", 1);
  std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>(script)};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv("/bin/sh", args.data());
  std::perror("bringup-sim: cannot start the build");
}

}  // namespace

int main(int argc, char** argv) {
  const char* sources = std::getenv("BRINGUP_SIM_SOURCES");
  const char* script = std::getenv("BRINGUP_SIM_SCRIPT");
  if (sources != nullptr && script != nullptr) {
    const bool changed = SourcesChanged(sources);
    ::unsetenv("BRINGUP_SIM_SOURCES");
    ::unsetenv("BRINGUP_SIM_SCRIPT");
    if (changed) {
      Rebuild(script, argc, argv);
      return 2;
    }
  }
  return BringupSimMain(argc, argv);
}
