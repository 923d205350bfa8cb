#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <streambuf>

namespace bringup_sim {

namespace {

// A stream buffer over a file descriptor that keeps the first error of its writes, so that a
// failure can be reported with its reason however long after it the run ends.
class FdBuffer : public std::streambuf {
 public:
  FdBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FdBuffer() override { Close(); }
  FdBuffer(const FdBuffer&) = delete;
  FdBuffer& operator=(const FdBuffer&) = delete;

  void Attach(int fd) { fd_ = fd; }
  // Writes what is buffered and closes the file. Returns 0, or the first error's errno.
  int Close() {
    Drain();
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return Drain() ? 0 : -1; }
  // A large block goes to the file as it is, without a copy into the buffer (the views hand
  // over their text in blocks of up to 32 KB).
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    constexpr std::streamsize kDirect = 1 << 13;
    if (n < kDirect) return std::streambuf::xsputn(s, n);
    if (!Drain() || !WriteAll(s, s + n)) return 0;
    return n;
  }

 private:
  bool Drain() {
    const char* p = pbase();
    const char* const end = pptr();
    setp(buffer_, buffer_ + sizeof buffer_);
    return WriteAll(p, end);
  }
  bool WriteAll(const char* p, const char* end) {
    if (error_ != 0) return false;
    if (fd_ < 0) return p == end;
    while (p < end) {
      const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(end - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return false;
      }
      p += n;
    }
    return true;
  }

  int fd_ = -1;
  int error_ = 0;
  char buffer_[1 << 16];
};

std::string ErrorText(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that writing to `path` reaches: symbolic links followed (a dangling one to where
// it points), the directory made absolute and free of "." and "..". Returns false (with the
// reason in `error`) when no file can be created there.
bool ResolveTarget(std::string path, std::string& target, std::string& error) {
  constexpr int kMaxLinks = 40;  // as the kernel allows
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == kMaxLinks) {
      error = ErrorText(ELOOP);
      return false;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) {
      error = ErrorText(errno);
      return false;
    }
    const std::string to(link, static_cast<std::size_t>(n));
    path = to[0] == '/' ? to : DirectoryOf(path) + "/" + to;
  }
  const std::string base = BaseOf(path);
  if (base.empty() || base == "." || base == "..") {
    error = ErrorText(EISDIR);
    return false;
  }
  char dir[PATH_MAX];
  if (::realpath(DirectoryOf(path).c_str(), dir) == nullptr) {
    error = ErrorText(errno);
    return false;
  }
  struct stat st;
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = ErrorText(ENOTDIR);
    return false;
  }
  target = std::string(dir) + (std::strcmp(dir, "/") == 0 ? "" : "/") + base;
  return true;
}

// Renames `temp` to `target`. A file that is replaced is swapped with the new one in one step
// and then removed: renaming onto an existing file makes ext4 write the new file's data out
// before the rename returns (its guard for programs that replace files without syncing),
// which for a large trace takes longer than the whole run. At every moment `target` holds
// either the old or the new file.
bool PutInPlace(const std::string& temp, const std::string& target, bool replaces) {
  if (replaces && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temp.c_str());  // the old file, now under the temporary name
    return true;
  }
  return ::rename(temp.c_str(), target.c_str()) == 0;
}

// The permissions a new file gets: what the umask leaves of rw-rw-rw-.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The longest name of a file in a directory (the temporary name must fit too).
constexpr std::size_t kNameMax = NAME_MAX;
constexpr char kTempSuffix[] = ".XXXXXX";

// The temporary name beside `target`: ".NAME.XXXXXX", with NAME cut to fit the longest name
// a directory takes.
std::string TemporaryName(const std::string& target) {
  std::string base = BaseOf(target);
  const std::size_t room = kNameMax - 1 - (sizeof kTempSuffix - 1);
  if (base.size() > room) base.resize(room);
  return DirectoryOf(target) + "/." + base + kTempSuffix;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

struct OutputFiles::Output {
  std::string option;
  std::string path;    // as given
  std::string target;  // the file it reaches
  std::string temp;    // the temporary file beside it; empty while none is open, or when
                       // the target is written to directly
  bool direct = false;
  int standardFd = -1;    // 1 or 2 when the output is the file that descriptor writes to
  bool replaces = false;  // a file of that name exists and is replaced
  FdBuffer buffer;
  std::ostream stream{&buffer};
};

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles() { Discard(); }

std::ostream* OutputFiles::Add(const std::string& option, const std::string& path) {
  if (path.empty()) return nullptr;
  outputs_.push_back(std::make_unique<Output>());
  outputs_.back()->option = option;
  outputs_.back()->path = path;
  return &outputs_.back()->stream;
}

void OutputFiles::AddInput(const std::string& option, const std::string& path) {
  if (!path.empty()) inputs_.emplace_back(option, path);
}

std::string OutputFiles::Prepare(bool& cannotWrite) {
  cannotWrite = false;
  // The files the run reads, and the files standard output and standard error write to.
  struct Input {
    std::string what;
    struct stat st;
  };
  std::vector<Input> inputs;
  struct stat st;
  if (::stat("/proc/self/exe", &st) == 0) inputs.push_back({"bringup-sim's own program file", st});
  for (const auto& [option, path] : inputs_) {
    if (::stat(path.c_str(), &st) == 0) inputs.push_back({"the file of " + option + " (" + path + ")", st});
  }
  struct stat standard[3];
  bool standardOpen[3] = {};
  for (int fd : {1, 2}) standardOpen[fd] = ::fstat(fd, &standard[fd]) == 0 && S_ISREG(standard[fd].st_mode);

  // Every path first: nothing is created while any of them is wrong.
  std::vector<struct stat> existing(outputs_.size());
  std::vector<bool> exists(outputs_.size(), false);
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    Output& o = *outputs_[i];
    std::string error;
    // What the path reaches, links followed: a device or a pipe (/dev/stdout, /proc/self/fd/N
    // and the like name one through a link that leads nowhere a name could be resolved) is
    // opened as it is named.
    struct stat reached;
    if (::stat(o.path.c_str(), &reached) == 0 && !S_ISREG(reached.st_mode) && !S_ISDIR(reached.st_mode)) {
      o.target = o.path;
    } else if (!ResolveTarget(o.path, o.target, error)) {
      return "cannot write " + o.path + ": " + error;
    }
    exists[i] = ::stat(o.target.c_str(), &existing[i]) == 0;
    if (exists[i] && S_ISDIR(existing[i].st_mode)) return "cannot write " + o.path + ": " + ErrorText(EISDIR);
    o.direct = exists[i] && !S_ISREG(existing[i].st_mode);
    for (int fd : {1, 2}) {
      if (exists[i] && !o.direct && standardOpen[fd] && SameFile(existing[i], standard[fd])) o.standardFd = fd;
    }
    o.replaces = exists[i] && !o.direct && o.standardFd < 0;
    for (const Input& input : inputs) {
      if (exists[i] && SameFile(existing[i], input.st)) {
        return o.option + " " + o.path + " would replace " + input.what + ": an output needs a file of its own";
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      const Output& p = *outputs_[j];
      const bool sameFile = exists[i] && exists[j] && SameFile(existing[i], existing[j]);
      if (sameFile || o.target == p.target) {
        return p.option + " and " + o.option + " name the same file (" + p.path + ", " + o.path +
               "): each output needs a file of its own";
      }
    }
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    Output& o = *outputs_[i];
    int fd;
    if (o.standardFd >= 0) {
      // After what the run prints there: the descriptor's own offset, nothing truncated.
      fd = ::fcntl(o.standardFd, F_DUPFD_CLOEXEC, 3);
    } else if (o.direct) {
      fd = ::open(o.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
      std::string name = TemporaryName(o.target);
      fd = ::mkstemp(name.data());
      if (fd >= 0) {
        o.temp = name;
        // The file put in place keeps the permissions of the one it replaces.
        ::fchmod(fd, exists[i] ? existing[i].st_mode & 07777 : NewFileMode());
      }
    }
    if (fd < 0) {
      const int error = errno;
      Discard();
      cannotWrite = true;
      return "cannot write " + o.path + ": " + ErrorText(error);
    }
    o.buffer.Attach(fd);
  }
  return "";
}

std::string OutputFiles::Commit() {
  for (auto& o : outputs_) {
    o->stream.flush();
    if (const int error = o->buffer.Close(); error != 0) {
      Discard();
      return "writing " + o->path + " failed: " + ErrorText(error);
    }
  }
  if (std::string error = FinishStandardOutput(); !error.empty()) {
    Discard();
    return error;
  }
  for (auto& o : outputs_) {
    if (o->temp.empty()) continue;
    if (!PutInPlace(o->temp, o->target, o->replaces)) {
      const int error = errno;
      Discard();
      return "cannot put " + o->path + " in place: " + ErrorText(error);
    }
    o->temp.clear();
  }
  return "";
}

void OutputFiles::Discard() {
  for (auto& o : outputs_) {
    o->buffer.Close();
    if (!o->temp.empty()) ::unlink(o->temp.c_str());
    o->temp.clear();
  }
}

std::string FinishStandardOutput() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return "";
  const int error = errno;
  return "writing standard output failed: " + ErrorText(error != 0 ? error : EIO);
}

}  // namespace bringup_sim
