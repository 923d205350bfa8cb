// The user's view of a run, for an image that describes itself (kPcUserView): what an
// engineer at the PC sees around the program's own lines, which stay exactly as the program
// prints them.
//
// - Before the program: the title line, the image's name, the build's version (the project's
//   version and the commit), the arguments as the program receives them under their names
//   ("default" where none was given), the console, and any name=value word the runtime did
//   not understand. On the serial console between "-- " and " --", as the boot menu's
//   hand-over line is marked; on the screen as a bar of its own.
// - After the program: on the serial console a line end and the delimiter line, then the
//   verdict; on the screen the verdict in colour. Then the further blocks (PcAddEndBlock), each after a
//   delimiter of its own, and, on a PC (no exit device), "Press any key to restart".
//
// The verdict comes from the exit status and from what the backend saw: the step operations'
// seam tells it of every step (PcAddStepHook), and after a failed run it looks for the PCI
// function the image is for through configuration mechanism #1 itself.
#include <stdarg.h>

#include <cstdint>

#include "bringup_version.h"
#include "platform/pc/backend_parts.h"
#include "platform/pc/builtin_pci_bios.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"

namespace {

// The runtime words the runtime reads; any other name=value word is named in the title.
const char* const kRuntimeWordNames[] = {"console", "record", "pcibios"};

constexpr char kTitleMark[] = "-- ";
constexpr char kTitleEnd[] = " --";
constexpr char kVerdictDelimiter[] = "-- the program has ended; the verdict follows --";
constexpr char kRestartPrompt[] = "Press any key to restart";

// ---- Formatting into one line -------------------------------------------------------------

constexpr int kLineSize = 320;
char line[kLineSize];
int lineLength = 0;

void ToLine(char c) {
  if (lineLength + 1 < kLineSize) {
    line[lineLength++] = c;
    line[lineLength] = '\0';
  }
}

void Clear() {
  lineLength = 0;
  line[0] = '\0';
}

void Add(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Add(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PcFormat(ToLine, format, args);
  va_end(args);
}

void Serial(const char* text) {
  while (*text != '\0') PcSerialConsoleWrite(*text++);
}

void Screen(const char* text) {
  while (*text != '\0') PcScreenWrite(*text++);
}

// The line on the screen as a bar in `attribute`, the rest of its last row included.
void ScreenBar(const char* text, std::uint8_t attribute) {
  PcScreenSetAttribute(attribute);
  Screen(text);
  PcScreenEndRow();
  PcScreenSetAttribute(kPcTextNormal);
}

// A line of the verdict: on the serial console, and on the screen in `attribute`.
void VerdictLine(const char* text, std::uint8_t attribute) {
  Serial(text);
  Serial("\n");
  if (attribute == kPcTextNormal) {
    Screen(text);
    Screen("\n");
  } else {
    ScreenBar(text, attribute);
  }
}

bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool KnownWord(const char* name) {
  constexpr int kCount = sizeof kRuntimeWordNames / sizeof kRuntimeWordNames[0];
  int i = 0;
  while (i < kCount && !Same(name, kRuntimeWordNames[i])) ++i;
  return i < kCount;
}

// ---- The steps, as the seam tells them -------------------------------------------------------

constexpr int kMaxOpenSteps = 16;
const char* openSteps[kMaxOpenSteps];
int openDepth = 0;
const char* lastFailed = nullptr;
bool stepBeganAfterFailure = false;

void StepHook(const char* step, bool begin, std::int64_t result) {
  if (begin) {
    if (openDepth < kMaxOpenSteps) openSteps[openDepth] = step;
    ++openDepth;
    if (lastFailed != nullptr) stepBeganAfterFailure = true;
    return;
  }
  if (openDepth > 0) --openDepth;
  if (result != 0) {
    lastFailed = step;
    stepBeganAfterFailure = false;
  }
}

// The failing step: the last step that returned a failure, when no step began after it; else
// the step the run ended in; else the program's own code between steps.
const char* FailingStep() {
  if (lastFailed != nullptr && !stepBeganAfterFailure) return lastFailed;
  if (openDepth > 0 && openDepth <= kMaxOpenSteps) return openSteps[openDepth - 1];
  return "BringupMain";
}

// ---- PCI configuration mechanism #1 -------------------------------------------------------

constexpr std::uint16_t kConfigAddress = 0xCF8;
constexpr std::uint16_t kConfigData = 0xCFC;
constexpr std::uint32_t kConfigEnable = 0x80000000u;
constexpr std::uint32_t kRegId = 0x00;
constexpr std::uint32_t kRegHeader = 0x0C;  // header type in bits 23-16
constexpr std::uint32_t kMultiFunction = 0x00800000u;
constexpr std::uint32_t kNoFunction = 0xFFFF;
constexpr int kBuses = 256;
constexpr int kDevices = 32;
constexpr int kFunctions = 8;

std::uint32_t ConfigRead(int bus, int device, int function, std::uint32_t reg) {
  pc::Out32(kConfigAddress, kConfigEnable | static_cast<std::uint32_t>(bus) << 16 |
                                static_cast<std::uint32_t>(device) << 11 | static_cast<std::uint32_t>(function) << 8 |
                                reg);
  return pc::In32(kConfigData);
}

struct Found {
  int bus, device, function;
  std::uint16_t deviceId;
};
constexpr int kMaxFound = 4;

// Every function of the vendor on every bus: the first kMaxFound of them in `found`, the
// number in all; `controller` is the index of the one with the device id, or -1.
int FindVendorFunctions(std::uint16_t vendor, std::uint16_t deviceId, Found* found, int& controller) {
  int count = 0;
  controller = -1;
  for (int bus = 0; bus < kBuses; ++bus) {
    for (int device = 0; device < kDevices; ++device) {
      const std::uint32_t first = ConfigRead(bus, device, 0, kRegId);
      if ((first & 0xFFFF) == kNoFunction) continue;
      const int functions = (ConfigRead(bus, device, 0, kRegHeader) & kMultiFunction) != 0 ? kFunctions : 1;
      for (int function = 0; function < functions; ++function) {
        const std::uint32_t id = function == 0 ? first : ConfigRead(bus, device, function, kRegId);
        if ((id & 0xFFFF) != vendor) continue;
        const auto thisDevice = static_cast<std::uint16_t>(id >> 16);
        if (count < kMaxFound) {
          found[count] = Found{bus, device, function, thisDevice};
          if (thisDevice == deviceId && controller < 0) controller = count;
        } else if (thisDevice == deviceId && controller < 0) {
          found[kMaxFound - 1] = Found{bus, device, function, thisDevice};
          controller = kMaxFound - 1;
        }
        ++count;
      }
    }
  }
  return count;
}

// ---- Further blocks ---------------------------------------------------------------------

constexpr int kMaxEndBlocks = 4;
PcEndBlock endBlocks[kMaxEndBlocks];
int endBlockCount = 0;

}  // namespace

bool PcAddEndBlock(PcEndBlock block) {
  if (endBlockCount == kMaxEndBlocks) return false;
  endBlocks[endBlockCount++] = block;
  return true;
}

bool PcUserViewEnabled() { return &kPcUserView != nullptr; }

void PcUserViewBegin(int argc, char** argv) {
  PcAddStepHook(StepHook);
  Clear();
  Add("%s %s (%s) ", kPcProgramName, BRINGUP_VERSION, BRINGUP_COMMIT);
  for (int i = 0; i < kPcUserView.argumentCount; ++i) {
    Add("%s%s %s", i == 0 ? "" : ", ", kPcUserView.argumentNames[i], i + 1 < argc ? argv[i + 1] : "default");
  }
  if (argc > kPcUserView.argumentCount + 1) {
    Add(", then");
    for (int i = kPcUserView.argumentCount + 1; i < argc; ++i) Add(" %s", argv[i]);
  }
  Add("; console %s", PcConsoleDescription());
  if (PcBuiltInPciBiosInUse()) Add("; built-in PCI BIOS");
  bool first = true;
  for (int i = 0; i < PcRuntimeWordCount(); ++i) {
    const PcRuntimeWord& word = PcRuntimeWordAt(i);
    const bool understood = KnownWord(word.name) && (!Same(word.name, "console") || PcConsoleWordUnderstood());
    if (understood) continue;
    Add("%s %s=%s", first ? "; not understood:" : "", word.name, word.value);
    first = false;
  }
  Serial(kTitleMark);
  Serial(line);
  Serial(kTitleEnd);
  Serial("\n");
  ScreenBar(line, kPcTextTitle);
}

void PcUserViewEnd(int status) {
  // On the serial console the delimiter follows a line end of its own, so that the program's
  // bytes are exactly those before it, a last line end of theirs included.
  if (!PcConsoleAtLineStart()) Screen("\n");
  Serial("\n");
  Serial(kVerdictDelimiter);
  Serial("\n");
  Clear();
  if (status == 0) {
    Add("Verdict: complete (exit status 0)");
    VerdictLine(line, kPcTextGood);
  } else if (status == kPcExceptionStatus && PcConsoleKeptLine()[0] != '\0') {
    Add("Verdict: a processor exception ended the run (exit status %d):", status);
    VerdictLine(line, kPcTextBad);
    VerdictLine(PcConsoleKeptLine(), kPcTextNormal);
  } else {
    Found found[kMaxFound];
    int controller = -1;
    const int count = FindVendorFunctions(kPcUserView.vendorId, kPcUserView.deviceId, found, controller);
    if (controller < 0) {
      Add("Verdict: no controller %04X:%04X on this PC's PCI bus (exit status %d)", kPcUserView.vendorId,
          kPcUserView.deviceId, status);
      VerdictLine(line, kPcTextWarning);
      for (int i = 0; i < count && i < kMaxFound; ++i) {
        Clear();
        Add("Found %04X:%04X at %02X:%02X.%d instead: the vendor's id, another device.", kPcUserView.vendorId,
            found[i].deviceId, found[i].bus, found[i].device, found[i].function);
        VerdictLine(line, kPcTextNormal);
      }
      if (count > kMaxFound) {
        Clear();
        Add("(and %d more functions with the vendor's id)", count - kMaxFound);
        VerdictLine(line, kPcTextNormal);
      }
    } else {
      Add("Verdict: failed in %s (exit status %d)", FailingStep(), status);
      VerdictLine(line, kPcTextBad);
      Clear();
      Add("The controller %04X:%04X is at %02X:%02X.%d.", kPcUserView.vendorId, kPcUserView.deviceId,
          found[controller].bus, found[controller].device, found[controller].function);
      VerdictLine(line, kPcTextNormal);
    }
  }
  for (int i = 0; i < endBlockCount; ++i) endBlocks[i]();
}

// ---- The restart ------------------------------------------------------------------------

namespace {

constexpr std::uint16_t kKeyboardData = 0x60;
constexpr std::uint16_t kKeyboardStatus = 0x64;
constexpr std::uint8_t kOutputFull = 0x01;
constexpr std::uint8_t kInputFull = 0x02;
constexpr std::uint8_t kMouseData = 0x20;
constexpr std::uint8_t kPulseReset = 0xFE;
constexpr int kControllerPolls = 100000;

struct [[gnu::packed]] TableRegister {
  std::uint16_t limit;
  std::uint32_t base;
};

// A key pressed or released (the mouse's bytes are dropped).
bool KeyArrived() {
  const std::uint8_t status = pc::In8(kKeyboardStatus);
  if ((status & kOutputFull) == 0) return false;
  (void)pc::In8(kKeyboardData);
  return (status & kMouseData) == 0;
}

}  // namespace

void PcUserViewWaitAndRestart() {
  // What was typed during the run does not count.
  for (int i = 0; i < kControllerPolls && (KeyArrived() || PcSerialConsoleReceived()); ++i) {
  }
  Serial(kRestartPrompt);
  Serial("\n");
  PcScreenSetAttribute(kPcTextBright);
  Screen(kRestartPrompt);
  PcScreenSetAttribute(kPcTextNormal);
  while (!KeyArrived() && !PcSerialConsoleReceived()) {
  }
  // The keyboard controller pulses the processor's reset line once it takes the command.
  for (int i = 0; i < kControllerPolls && (pc::In8(kKeyboardStatus) & kInputFull) != 0; ++i) {
  }
  pc::Out8(kKeyboardStatus, kPulseReset);
  for (int i = 0; i < kControllerPolls; ++i) (void)pc::In8(kKeyboardStatus);
  // No reset: an exception with an empty interrupt table is a triple fault, which resets.
  static const TableRegister kEmpty = {0, 0};
  asm volatile("lidt %0; int3" : : "m"(kEmpty));
  for (;;) asm volatile("cli; hlt");
}
