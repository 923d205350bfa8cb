// End to end: bringup-sim as a process given careless command lines and outputs that cannot
// be written. A refused run changes no file; two outputs never share a file, however it is
// spelled; an option's value is never another option; a write failure has its own status and
// leaves nothing half-written under the output's name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

using testing_support::ProcessResult;
using testing_support::Slurp;

constexpr int kUsageError = 2;
constexpr int kWriteFailed = 3;

// A directory of its own for each test, removed afterwards; bringup-sim runs inside it.
class BringupSimFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(::testing::TempDir()) + "bringup_sim_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + testing_support::ShellQuoted(dir_)).c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
  std::string Read(const std::string& name) const { return Slurp(Path(name)); }
  bool Exists(const std::string& name) const {
    struct stat st;
    return ::lstat(Path(name).c_str(), &st) == 0;
  }

  // Every name in the directory and in its subdirectories, with each regular file's content.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    List(dir_, "", names);
    return names;
  }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& before = "",
                    const std::string& after = "") const {
    return testing_support::RunProcess(BRINGUP_SIM_PATH, args,
                                       before + "cd " + testing_support::ShellQuoted(dir_) + " && ", after);
  }

  std::string dir_;

 private:
  static void List(const std::string& dir, const std::string& prefix, std::set<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        names.insert(prefix + name + "/");
        List(path, prefix + name + "/", names);
      } else {
        names.insert(prefix + name + (S_ISREG(st.st_mode) ? " = " + Slurp(path) : " (link)"));
      }
    }
    ::closedir(d);
  }
};

// One line on standard error, from bringup-sim, and nothing on standard output.
void ExpectOneLineRefusal(const ProcessResult& r, int status) {
  EXPECT_EQ(r.status, status);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.err.rfind("bringup-sim: ", 0), 0u) << r.err;
}

TEST_F(BringupSimFiles, ARefusedRunLeavesEveryFileAsItWas) {
  Write("keep.txt", "the trace of an earlier run\n");
  Write("other.json", "{}\n");
  Write("plain-file", "not a directory\n");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  // The file that can be written comes first: it used to be truncated before the bad one was
  // looked at.
  const std::vector<std::vector<std::string>> refused = {
      {"--trace", "keep.txt", "--state", "/nonexistent-dir/state.json"},
      {"--trace", "keep.txt", "--state", "missing-dir/state.json"},
      {"--trace", "keep.txt", "--state", "plain-file/state.json"},
      {"--trace", "keep.txt", "--vcd", "sub"},
      {"--trace", "keep.txt", "--vcd", "sub/"},
      {"--trace", "keep.txt", "--vcd", "."},
      {"--trace", "keep.txt", "--state", "other.json", "--timeline", "keep.txt"},
      {"--trace", "keep.txt", "--state", "other.json", "--vcd", "--timeline", "run.svg"},
      {"--trace", "keep.txt", "--fault", "no-such-fault"},
      {"--trace", "keep.txt", "--fault", "codec-busy-from=08x"},
      {"--trace", "keep.txt", "--frobnicate"},
      {"--trace", "keep.txt", "--state"},
  };
  const std::set<std::string> before = Listing();
  for (const auto& args : refused) {
    SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
    const ProcessResult r = Run(args);
    ExpectOneLineRefusal(r, kUsageError);
    EXPECT_EQ(r.out, "") << "nothing runs";
    EXPECT_EQ(Listing(), before) << "no file changed, none created, none left behind";
  }
}

TEST_F(BringupSimFiles, TwoOutputsOnOneFileAreRefusedHoweverItIsSpelled) {
  Write("f", "an earlier file\n");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::link(Path("f").c_str(), Path("hard").c_str()), 0);
  ASSERT_EQ(::symlink("f", Path("soft").c_str()), 0);
  ASSERT_EQ(::symlink("sub", Path("subdir-link").c_str()), 0);
  ASSERT_EQ(::symlink("not-yet", Path("dangling").c_str()), 0);
  struct Case {
    const char* what;
    std::string first, second;
  };
  const std::vector<Case> cases = {
      {"the same name", "f", "f"},
      {"./", "f", "./f"},
      {"dir/..", "f", "sub/../f"},
      {"an absolute path", "f", Path("f")},
      {"a hard link", "f", "hard"},
      {"a symbolic link", "f", "soft"},
      {"a link to a link's target through ..", "soft", "subdir-link/../f"},
      {"a new file twice", "new", "./new"},
      {"a new file through a linked directory", "sub/new", "subdir-link/new"},
      {"a dangling link and where it points", "dangling", "not-yet"},
  };
  const std::set<std::string> before = Listing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Run({"--trace", c.first, "--state", c.second});
    ExpectOneLineRefusal(r, kUsageError);
    EXPECT_NE(r.err.find("same file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
    EXPECT_EQ(Listing(), before);
  }
  // Two different files are fine, and a link is written through: it stays a link.
  const ProcessResult ok = Run({"--trace", "soft", "--state", "sub/new"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(Read("f").rfind("VERSION 20070824\n", 0), 0u);
  struct stat st;
  ASSERT_EQ(::lstat(Path("soft").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// An output through a standard descriptor (/dev/stdout, /proc/self/fd/N, a pipe or a file a
// shell opened) is written there after what the run printed, as a shell's redirection would
// have it: nothing the program printed is lost, and no pipe is refused as a missing file.
TEST_F(BringupSimFiles, AnOutputOnAStandardDescriptorFollowsTheProgramsOutput) {
  const ProcessResult plain = Run({});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(Run({"--trace", "t.txt"}).status, 0);
  const std::string trace = Read("t.txt");
  ASSERT_EQ(trace.rfind("VERSION 20070824\n", 0), 0u);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string after;
    std::string file;  // where standard output went; empty: the pipe read here
  };
  const std::vector<Case> cases = {
      {"/dev/stdout on a pipe", {"--trace", "/dev/stdout"}, "", ""},
      {"/proc/self/fd/1 on a pipe", {"--trace", "/proc/self/fd/1"}, "", ""},
      {"descriptor 3 on the pipe", {"--trace", "/proc/self/fd/3"}, "3>&1", ""},
      {"/dev/stdout on a file", {"--trace", "/dev/stdout"}, "> out.txt", "out.txt"},
      {"/dev/fd/1 on a file appended to", {"--trace", "/dev/fd/1"}, ">> out2.txt", "out2.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Run(c.args, "", c.after);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(c.file.empty() ? r.out : Read(c.file), plain.out + trace);
  }
  std::set<std::string> names;
  for (const auto& entry : Listing()) names.insert(entry.substr(0, entry.find(' ')));
  EXPECT_EQ(names, (std::set<std::string>{"out.txt", "out2.txt", "t.txt"})) << "no temporary file left";
}

// An output never replaces a file the run needs: the program's own file (here a copy of it,
// run as such), whichever way it is named.
TEST_F(BringupSimFiles, AnOutputNeverReplacesTheProgramItself) {
  ASSERT_EQ(std::system(("cp " + testing_support::ShellQuoted(BRINGUP_SIM_PATH) + " " +
                         testing_support::ShellQuoted(Path("copy"))).c_str()),
            0);
  ASSERT_EQ(::symlink("copy", Path("link").c_str()), 0);
  const std::string program = Read("copy");
  for (const char* name : {"copy", "./copy", "link"}) {
    SCOPED_TRACE(name);
    const ProcessResult r =
        testing_support::RunProcess(Path("copy"), {"--state", name}, "cd " + testing_support::ShellQuoted(dir_) + " && ");
    ExpectOneLineRefusal(r, kUsageError);
    EXPECT_NE(r.err.find("would replace bringup-sim's own program file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
    EXPECT_TRUE(Read("copy") == program) << "the program is unchanged";
  }
}

// Each option that names a file takes one: given twice, the run is refused rather than one
// of the two silently dropped. --fault is the one that repeats.
TEST_F(BringupSimFiles, AFileOptionGivenTwiceIsRefused) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--trace", "a.txt", "--trace", "b.txt"}, {"--state=a.json", "--state", "b.json"},
           {"--vcd", "a.vcd", "--trace", "t.txt", "--vcd=a.vcd"}, {"--timeline", "a.svg", "--timeline", "b.svg"},
           {"--trace-json", "a", "--trace-json", "b"}, {"--image", "a.elf", "--image", "b.elf"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ProcessResult r = Run(args);
    ExpectOneLineRefusal(r, kUsageError);
    EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
    EXPECT_TRUE(Listing().empty()) << "no file written";
  }
  // Both faults are taken: the second one ends the run.
  const ProcessResult faults = Run({"--fault", "dac-never-ready", "--fault", "no-controller"});
  EXPECT_EQ(faults.status, 1) << faults.err;
}

// A name takes up to 255 bytes in a directory; the temporary file beside it must fit too.
TEST_F(BringupSimFiles, TheLongestNamesAreWritten) {
  for (std::size_t length : {247u, 248u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const ProcessResult r = Run({"--trace", name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(name).rfind("VERSION 20070824\n", 0), 0u);
    EXPECT_EQ(Listing().size(), 1u) << "no temporary file left";
    std::remove(Path(name).c_str());
  }
  const ProcessResult tooLong = Run({"--trace", std::string(256, 'n')});
  EXPECT_NE(tooLong.status, 0);
  EXPECT_TRUE(Listing().empty());
}

// A fault value's hexadecimal digits may be upper or lower case: each spelling is the same
// machine, as the trace of its run shows (the command byte read as the bring-up opens the
// controller).
TEST_F(BringupSimFiles, AFaultValueIsTheSameNumberHoweverItIsSpelled) {
  ASSERT_EQ(Run({"--fault", "command=253", "--trace", "decimal.txt"}).err, "");
  ASSERT_EQ(Run({"--fault", "command=249", "--trace", "other.txt"}).err, "");
  ASSERT_NE(Read("decimal.txt"), Read("other.txt")) << "the value shows in the trace";
  for (const char* value : {"0xfd", "0xFD", "0XFd", "0x00fD"}) {
    SCOPED_TRACE(value);
    const ProcessResult r = Run({"--fault", std::string("command=") + value, "--trace", "t.txt"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Read("t.txt") == Read("decimal.txt"));
  }
}

// The timeline needs the run's events: given alone (no other output records them) it shows
// the same run as beside the trace.
TEST_F(BringupSimFiles, TheTimelineAloneShowsTheRun) {
  ASSERT_EQ(Run({"--timeline", "alone.svg"}).status, 0);
  ASSERT_EQ(Run({"--timeline", "beside.svg", "--trace", "t.txt"}).status, 0);
  EXPECT_NE(Read("alone.svg").find("DownloadImage"), std::string::npos);
  EXPECT_EQ(Read("alone.svg"), Read("beside.svg"));
}

TEST_F(BringupSimFiles, AnOptionsValueIsNeverAnotherOption) {
  // The trace's file was forgotten: "--state" is not taken as its name.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--trace", "--state", "s.json"}, {"--fault", "--trace", "t.txt"}, {"--vcd", "--", "44100"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ProcessResult r = Run(args);
    ExpectOneLineRefusal(r, kUsageError);
    EXPECT_NE(r.err.find(args[0] + "=" + args[1]), std::string::npos) << "says how to give such a name: " << r.err;
    EXPECT_TRUE(Listing().empty()) << "no file written";
  }
  // With "=", a value may begin with "--".
  const ProcessResult named = Run({"--trace=--state"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(Read("--state").rfind("VERSION 20070824\n", 0), 0u);
}

TEST_F(BringupSimFiles, EveryValuedOptionTakesItsValueAfterAnEqualsSign) {
  const ProcessResult r = Run({"--trace=t.txt", "--trace-json=t.jsonl", "--state=s.json", "--vcd=r.vcd",
                               "--timeline=r.svg", "--fault=dac-never-ready", "44100", "22050"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* file : {"t.txt", "t.jsonl", "s.json", "r.vcd", "r.svg"}) EXPECT_FALSE(Read(file).empty()) << file;
  // The fault was taken: the DAC's wait made all its polls.
  const std::string plain = Path("plain.txt");
  ASSERT_EQ(Run({"--trace", plain, "44100", "22050"}).status, 0);
  EXPECT_NE(Read("t.txt"), Read("plain.txt"));
}

TEST_F(BringupSimFiles, AWriteFailureHasItsOwnStatusAndLeavesNothingHalfWritten) {
  Write("keep.txt", "the trace of an earlier run\n");
  Write("s.json", "{\"an earlier\": \"state\"}\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string before, after;
    std::string named;  // what the message names
  };
  // The file size limit makes every write past 16 blocks fail (EFBIG) instead of killing
  // the process with SIGXFSZ.
  const std::string sizeLimit = "trap '' XFSZ; ulimit -f 16; ";
  const std::vector<Case> cases = {
      {"a device that is always full", {"--trace", "/dev/full"}, "", "", "/dev/full"},
      {"the full device beside a file", {"--state", "s.json", "--trace", "/dev/full"}, "", "", "/dev/full"},
      {"standard output full", {}, "", ">/dev/full", "standard output"},
      {"standard output full, with a file", {"--state", "s.json"}, "", ">/dev/full", "standard output"},
      {"the usage text to a full device", {"--help"}, "", ">/dev/full", "standard output"},
      {"the fault list to a full device", {"--list-faults"}, "", ">/dev/full", "standard output"},
      {"a file that outgrows the limit", {"--trace", "keep.txt", "--state", "s.json"}, sizeLimit, "", "keep.txt"},
      // A directory whose files cannot be created is no bad command line either.
      {"a directory of the kernel's that takes no new file", {"--state", "s.json", "--trace", "/sys/t.txt"}, "", "",
       "/sys/t.txt"},
  };
  const std::set<std::string> before = Listing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Run(c.args, c.before, c.after);
    ExpectOneLineRefusal(r, kWriteFailed);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), before) << "the files keep what they held; no temporary file stays";
  }
}

// A file system that is read-only and one that is full are both an output that cannot be
// written: the same status. Each is a file system of its own, mounted in a namespace of the
// test's (skipped where user namespaces are not allowed).
TEST_F(BringupSimFiles, AReadOnlyFileSystemIsAnOutputThatCannotBeWritten) {
  ASSERT_EQ(::mkdir(Path("mnt").c_str(), 0755), 0);
  const ProcessResult probe = testing_support::RunProcess("unshare", {"-rm", "true"});
  if (probe.status != 0) GTEST_SKIP() << "no user namespace here: " << probe.err;
  for (const char* options : {"ro", "size=4k"}) {
    SCOPED_TRACE(options);
    const std::string script = std::string("mount -t tmpfs -o ") + options + " none mnt && exec \"$0\" \"$@\"";
    const ProcessResult r = testing_support::RunProcess(
        "unshare", {"-rm", "sh", "-c", script, BRINGUP_SIM_PATH, "--trace", "mnt/t.txt"},
        "cd " + testing_support::ShellQuoted(dir_) + " && ");
    ExpectOneLineRefusal(r, kWriteFailed);
    EXPECT_NE(r.err.find("mnt/t.txt"), std::string::npos) << r.err;
  }
}

TEST_F(BringupSimFiles, AFinishedRunReplacesTheFileAndKeepsItsPermissions) {
  Write("t.txt", "the trace of an earlier run\n");
  ASSERT_EQ(::chmod(Path("t.txt").c_str(), 0640), 0);
  const ProcessResult r = Run({"--trace", "t.txt", "--state", "s.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("t.txt").rfind("VERSION 20070824\n", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(Path("t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::set<std::string> names;
  for (const auto& entry : Listing()) names.insert(entry.substr(0, entry.find(' ')));
  EXPECT_EQ(names, (std::set<std::string>{"s.json", "t.txt"})) << "no temporary file left";
}

// The ./bringup-sim script runs the built tool as it is while no source is newer than the list
// of sources its build left, and builds first otherwise. Here the script runs in a tree of its
// own whose "build" cannot succeed (there is nothing to configure), so a run that builds ends
// with the script's build failure instead of the bring-up.
TEST_F(BringupSimFiles, TheScriptRunsTheBuiltToolUnlessASourceChanged) {
  // The script and the package list it checks before a build, as in the source tree.
  const std::string packages = std::string(BRINGUP_SIM_SCRIPT).substr(0, std::string(BRINGUP_SIM_SCRIPT).rfind('/')) +
                               "/.ci/packages.sh";
  ASSERT_EQ(std::system(("mkdir -p " + testing_support::ShellQuoted(Path("build/host/tools")) + " " +
                         testing_support::ShellQuoted(Path(".ci")) + " && cp " +
                         testing_support::ShellQuoted(BRINGUP_SIM_SCRIPT) + " " +
                         testing_support::ShellQuoted(Path("bringup-sim")) + " && cp " +
                         testing_support::ShellQuoted(packages) + " " + testing_support::ShellQuoted(Path(".ci/")))
                            .c_str()),
            0);
  ASSERT_EQ(::symlink(BRINGUP_SIM_PATH, Path("build/host/bringup-sim.run").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("src").c_str(), 0755), 0);
  const std::string sources = Path("build/host/bringup-sim.sources");
  const auto writeSources = [&] {
    Write("src/a.cpp", "int a;\n");
    Write("build/host/bringup-sim.sources", dir_ + "\n" + Path("src") + "\n" + Path("src/a.cpp") + "\n");
    // Built after the sources were last changed.
    ASSERT_EQ(std::system(("touch -d '2001-01-01' " + testing_support::ShellQuoted(Path("src/a.cpp")) + " " +
                           testing_support::ShellQuoted(Path("src")) + " " + testing_support::ShellQuoted(dir_) +
                           " && touch -d '2002-01-01' " + testing_support::ShellQuoted(sources))
                              .c_str()),
              0);
  };
  const std::string script = Path("bringup-sim");
  const auto runScript = [&] { return testing_support::RunProcess(script, {"44100", "22050"}); };
  const std::string theEnd = "\n  THE END.";

  writeSources();
  ProcessResult r = runScript();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - theEnd.size()), theEnd) << "up to date: the tool runs";

  struct Change {
    const char* what;
    std::string command;
  };
  const std::vector<Change> changes = {
      {"a source edited", "touch " + testing_support::ShellQuoted(Path("src/a.cpp"))},
      {"a source added", "echo > " + testing_support::ShellQuoted(Path("src/b.cpp"))},
      {"a source removed", "rm " + testing_support::ShellQuoted(Path("src/a.cpp"))},
      {"no list of sources", "rm " + testing_support::ShellQuoted(sources)},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    writeSources();
    ASSERT_EQ(std::system(c.command.c_str()), 0);
    r = runScript();
    EXPECT_EQ(r.status, 2) << "builds first";
    EXPECT_EQ(r.out, "") << "the bring-up did not run";
    EXPECT_EQ(r.err.rfind("bringup-sim: the build failed", 0), 0u) << r.err;
    std::remove(Path("src/b.cpp").c_str());
  }
}

// The script under races and moves, in a tree of its own whose "cmake" (first on PATH) builds
// by copying the built tool after a pause, fails when another build of the tree is under way,
// and, as CMake does, refuses a cache made in another directory.
TEST_F(BringupSimFiles, TheScriptBuildsOneAtATimeAndAfterAMove) {
  const std::string script = BRINGUP_SIM_SCRIPT;
  const std::string source = script.substr(0, script.rfind('/'));
  const std::string tree = Path("tree");
  ASSERT_EQ(std::system(("mkdir -p " + testing_support::ShellQuoted(tree + "/.ci") + " " +
                         testing_support::ShellQuoted(Path("bin")) + " && cp " + testing_support::ShellQuoted(script) +
                         " " + testing_support::ShellQuoted(tree + "/bringup-sim") + " && cp " +
                         testing_support::ShellQuoted(source + "/.ci/packages.sh") + " " +
                         testing_support::ShellQuoted(tree + "/.ci/"))
                            .c_str()),
            0);
  Write("tree/src.cpp", "int a;\n");
  Write("bin/cmake",
        "#!/bin/sh\n"
        "case $1 in\n"
        "--preset)\n"
        "  if [ -f build/host/CMakeCache.txt ] && ! grep -qx \"CMAKE_HOME_DIRECTORY:INTERNAL=$PWD\" build/host/CMakeCache.txt; then\n"
        "    echo 'CMake Error: the cache was made in another directory'; exit 1\n"
        "  fi\n"
        "  echo \"CMAKE_HOME_DIRECTORY:INTERNAL=$PWD\" > build/host/CMakeCache.txt ;;\n"
        "--build)\n"
        "  if ! mkdir build/building 2>/dev/null; then echo 'error: another build of this tree is under way'; exit 1; fi\n"
        "  echo build >> build/builds; sleep 1; mkdir -p build/host/tools\n"
        "  cp " + testing_support::ShellQuoted(BRINGUP_SIM_PATH) + " build/host/tools/bringup-sim.tmp\n"
        "  mv build/host/tools/bringup-sim.tmp build/host/tools/bringup-sim; rmdir build/building ;;\n"
        "esac\n");
  ASSERT_EQ(::chmod(Path("bin/cmake").c_str(), 0755), 0);
  const std::string path = "export PATH=" + testing_support::ShellQuoted(Path("bin")) + ":\"$PATH\"; ";
  const std::string theEnd = "\n  THE END.";
  const auto expectRan = [&](const ProcessResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(r.out.size(), theEnd.size());
    if (r.out.size() >= theEnd.size()) {
      EXPECT_EQ(r.out.substr(r.out.size() - theEnd.size()), theEnd) << r.err;
    }
  };

  // Three runs at once on a tree never built: one builds, the others wait, then all run.
  const std::string three = path + "cd " + testing_support::ShellQuoted(tree) + " && for i in 1 2 3; do " +
                            "(./bringup-sim 44100 > " + testing_support::ShellQuoted(Path("out")) + "$i 2>&1; echo $? > " +
                            testing_support::ShellQuoted(Path("status")) + "$i) & done; wait";
  ASSERT_EQ(std::system(three.c_str()), 0);
  for (const char* i : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("run ") + i);
    EXPECT_EQ(Read(std::string("status") + i), "0\n") << Read(std::string("out") + i);
    const std::string out = Read(std::string("out") + i);
    EXPECT_NE(out.find("THE END."), std::string::npos) << out;
  }
  EXPECT_EQ(Read("tree/build/builds").find("build"), 0u) << "a build ran";

  // Up to date: the built tool runs without a build.
  const std::string builds = Read("tree/build/builds");
  ProcessResult r = testing_support::RunProcess(tree + "/bringup-sim", {"44100"}, path);
  expectRan(r);
  EXPECT_EQ(Read("tree/build/builds"), builds) << "no build when nothing changed";

  // Moved: the list of sources names the old place, and the cache as well; the tree is built
  // afresh where it is now.
  const std::string moved = Path("moved tree");
  ASSERT_EQ(std::rename(tree.c_str(), moved.c_str()), 0);
  r = testing_support::RunProcess(moved + "/bringup-sim", {"44100"}, path);
  expectRan(r);
  EXPECT_NE(Slurp(moved + "/build/host/CMakeCache.txt").find(moved), std::string::npos) << "configured afresh";

  // A failure of the script itself is status 2, never the bring-up's 1: a tree whose build
  // directory cannot be made.
  const std::string locked = Path("locked");
  ASSERT_EQ(std::system(("mkdir -p " + testing_support::ShellQuoted(locked) + " && cp " +
                         testing_support::ShellQuoted(script) + " " + testing_support::ShellQuoted(locked + "/") +
                         " && : > " + testing_support::ShellQuoted(locked + "/build"))
                            .c_str()),
            0);
  r = testing_support::RunProcess(locked + "/bringup-sim", {"44100"}, path);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("bringup-sim: ", 0), 0u) << r.err;
}

}  // namespace
