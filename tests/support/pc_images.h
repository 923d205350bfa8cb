// Where the PC images of the build are, and where a test of them puts its files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testing_support {

// The folder of the PC images (BRINGUP_PC_IMAGES, set by the test's CTest entry; empty when
// the test runs without it, and then no image is found).
inline std::string PcImages() {
  const char* dir = std::getenv("BRINGUP_PC_IMAGES");
  return dir != nullptr ? dir : "";
}

inline std::string PcImage(const std::string& name) { return PcImages() + "/" + name; }

// A file of this test process in the test's temporary folder, named PREFIX_PID_NAME, so that
// tests run at once never share one.
inline std::string TempFile(const std::string& prefix, const std::string& name) {
  return std::string(::testing::TempDir()) + prefix + "_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace testing_support
