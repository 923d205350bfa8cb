// The firmware embedding (firmware/embed_image.cmake) takes an image file's bytes as bytes:
// a file holding every byte value, NUL, line ends, ';' and the DOS end-of-file mark among them,
// comes out of it as the same 55296 bytes, in order, in the initializer the build compiles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

constexpr std::size_t kImageBytes = 55296;

TEST(FirmwareEmbedding, EveryByteOfTheFileIsEmbeddedAsItIs) {
  std::vector<std::uint8_t> bytes(kImageBytes);
  std::uint32_t x = 0x9E3779B9u;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    // The first 512 bytes run through every value twice; the rest are pseudo-random.
    bytes[i] = static_cast<std::uint8_t>(i < 512 ? i : x >> 24);
  }
  const std::string base = std::string(::testing::TempDir()) + "embed_" + std::to_string(::getpid());
  {
    std::ofstream out(base + ".bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto r = testing_support::RunProcess(
      BRINGUP_CMAKE_COMMAND, {"-DIMAGE=" + base + ".bin", "-DOUTPUT=" + base + ".inc", "-P", BRINGUP_EMBED_SCRIPT});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string inc = testing_support::Slurp(base + ".inc");
  std::remove((base + ".bin").c_str());
  std::remove((base + ".inc").c_str());

  // The initializer: 0xNN, items after a comment line.
  std::vector<std::uint8_t> embedded;
  std::istringstream in(inc);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("//", 0) == 0) continue;
    for (std::size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2)) {
      embedded.push_back(static_cast<std::uint8_t>(std::strtoul(line.substr(at + 2, 2).c_str(), nullptr, 16)));
    }
  }
  ASSERT_EQ(embedded.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(embedded[i], bytes[i]) << "byte " << i;
  }
}

}  // namespace
