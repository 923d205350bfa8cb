#include "support/stdout_capture.h"

#include <cstdio>

namespace fuzz_support {

namespace {

std::string& Sink() {
  static std::string sink;
  return sink;
}

ssize_t WriteToSink(void*, const char* bytes, size_t size) {
  Sink().append(bytes, size);
  return static_cast<ssize_t>(size);
}

}  // namespace

void CaptureStdout() {
  static FILE* stream = nullptr;
  if (stream != nullptr) return;
  std::fflush(stdout);
  cookie_io_functions_t io = {};
  io.write = WriteToSink;
  stream = fopencookie(nullptr, "w", io);
  if (stream == nullptr) return;
  static char buffer[1 << 16];
  std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
  // glibc's stdout is an ordinary variable: printf writes to whatever stream it names.
  stdout = stream;
}

std::string TakeStdout() {
  std::fflush(stdout);
  std::string out;
  out.swap(Sink());
  return out;
}

}  // namespace fuzz_support
