// The heap seam of the host build: the release of a heap block, seen by the machine's heap
// model.
//
// The linker's --wrap option (platform/sim/CMakeLists.txt) sends every call of operator
// delete and delete[] from the program's object files to __wrap_<symbol> below, which tells
// the current machine that the block is given back and then frees it (__real_<symbol>). The
// heap model passes over a block it did not hand out (the tools' own strings and vectors).
#include <cstddef>
#include <cstdint>

#include "sim/machine.h"

namespace {

void Released(void* block) {
  if (sim::Machine* m = sim::Machine::Current()) m->NoteBlockReleased(reinterpret_cast<std::uintptr_t>(block));
}

}  // namespace

extern "C" {

void __real__ZdlPv(void* block) noexcept;
void __real__ZdaPv(void* block) noexcept;
void __real__ZdlPvm(void* block, std::size_t size) noexcept;
void __real__ZdaPvm(void* block, std::size_t size) noexcept;

// operator delete(void*), operator delete[](void*), and their sized forms.
void __wrap__ZdlPv(void* block) noexcept {
  Released(block);
  __real__ZdlPv(block);
}
void __wrap__ZdaPv(void* block) noexcept {
  Released(block);
  __real__ZdaPv(block);
}
void __wrap__ZdlPvm(void* block, std::size_t size) noexcept {
  Released(block);
  __real__ZdlPvm(block, size);
}
void __wrap__ZdaPvm(void* block, std::size_t size) noexcept {
  Released(block);
  __real__ZdaPvm(block, size);
}

}  // extern "C"
