// String and memory helpers. memmove and memcmp are not offered to the system: the compiler
// may emit calls to them (and to memcpy and memset) for block copies and comparisons.
#include <cstddef>
#include <cstring>

extern "C" {

int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  // Compared as unsigned bytes, so 0x80 and above sort after ASCII even where char is signed.
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, std::size_t n) {
  for (; n != 0; --n, ++a, ++b) {
    // The '\0' test stops strings that match up to their end, before anything past it is read.
    if (*a != *b || *a == '\0') return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  }
  return 0;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void* memcpy(void* destination, const void* source, std::size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  return destination;
}

void* memmove(void* destination, const void* source, std::size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  // Going forward, a destination below the source overwrites only bytes already copied.
  if (d < s) {
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    // Copied from the end, since going forward from s to s + 1 would repeat the first byte
    // throughout; i stops at 0 because an unsigned index cannot go below it.
    for (std::size_t i = n; i != 0; --i) d[i - 1] = s[i - 1];
  }
  return destination;
}

void* memset(void* destination, int value, std::size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  // Only the low byte counts: 0x1FF stores 0xFF.
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    // The first difference decides: 0x01 against 0xFF gives -254.
    if (x[i] != y[i]) return x[i] - y[i];
  }
  return 0;
}

}  // extern "C"
