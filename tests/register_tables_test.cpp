// The models' register tables and the register changes they record: each table's power-on
// values are what the bus reads from a fresh simulated PC, and a known sequence of accesses
// leaves exactly the records it should (old and new value, the model's name, the
// register's name from its table).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ac97_codec.h"
#include "sim/controller.h"
#include "sim/pc.h"
#include "sim/pci_function.h"
#include "sim/processor.h"
#include "sim/registers.h"

namespace {

using sim::Access;
using sim::Ac97Codec;
using sim::Controller;
using sim::PciFunction;
using sim::Processor;

// A record as a line: "model name old->new" (old "x" when nothing had shown it).
std::string Line(const sim::RegisterChange& c) {
  char text[160];
  if (c.oldKnown) {
    std::snprintf(text, sizeof text, "%s %s %X->%X%s", c.model, c.reg->name, c.old, c.value, c.write ? " w" : "");
  } else {
    std::snprintf(text, sizeof text, "%s %s x->%X%s", c.model, c.reg->name, c.value, c.write ? " w" : "");
  }
  return text;
}

std::vector<std::string> Lines(const sim::SimulatedPc& pc, std::size_t from = 0) {
  std::vector<std::string> out;
  const auto& all = pc.machine.trace.registerChanges();
  for (std::size_t i = from; i < all.size(); ++i) out.push_back(Line(all[i]));
  return out;
}

// A configuration read of the controller through the PCI BIOS (read byte, word or dword).
std::uint32_t ConfigRead(sim::SimulatedPc& pc, std::uint16_t reg, unsigned width) {
  shared::BiosRegisters r;
  r.eax = 0xB100u | (width == 1 ? 0x08u : width == 2 ? 0x09u : 0x0Au);
  r.ebx = (static_cast<std::uint32_t>(pc.controllerFunction->bus()) << 8) | pc.controllerFunction->devFn();
  r.edi = reg;
  pc.machine.Interrupt1A(r);
  EXPECT_FALSE(r.carry) << "register " << reg;
  return width == 1 ? (r.ecx & 0xFF) : width == 2 ? (r.ecx & 0xFFFF) : r.ecx;
}

class RegisterTables : public ::testing::Test {
 protected:
  RegisterTables() { pc.PowerOn(); }
  std::uint32_t Reg(std::uint32_t offset) { return pc.machine.MmioRead32(pc_layout.regWindowBase + offset); }
  void WriteReg(std::uint32_t offset, std::uint32_t v) { pc.machine.MmioWrite32(pc_layout.regWindowBase + offset, v); }
  std::uint32_t Proc(std::uint32_t offset) { return pc.machine.MmioRead32(pc_layout.procWindowBase + offset); }
  void WriteProc(std::uint32_t offset, std::uint32_t v) { pc.machine.MmioWrite32(pc_layout.procWindowBase + offset, v); }

  sim::PcLayout pc_layout{};
  sim::SimulatedPc pc{pc_layout};
};

// Every register whose power-on value the table gives reads it from a fresh machine.
TEST_F(RegisterTables, ResetValuesAreWhatTheBusReadsAtPowerOn) {
  for (const sim::Register& r : Controller::kRegisters) {
    // A status register's value is its state's; at power-on (no link) the table's too.
    EXPECT_EQ(Reg(r.offset), r.reset) << "controller " << r.name;
  }
  for (const sim::Register& r : Processor::kRegisters) {
    if (!r.resetKnown()) continue;
    EXPECT_EQ(Proc(r.offset), r.reset) << "processor " << r.name;
  }
  for (const sim::Register& r : Ac97Codec::kRegisters) {
    EXPECT_EQ(pc.codec.Peek(static_cast<std::uint8_t>(r.offset)), r.reset) << "codec " << r.name;
  }
  // A bare function at power-on, and the header registers of the controller the BIOS left
  // as they were.
  PciFunction bare(0, 0x08, 0x1234, 0x5678, 0x04010001);
  for (const sim::Register& r : PciFunction::kRegisters) {
    if (!r.resetKnown()) continue;
    const auto reg = static_cast<std::uint16_t>(r.offset);
    const std::uint32_t v = r.width == 8 ? bare.Read8(reg) : r.width == 16 ? bare.Read16(reg) : bare.Read32(reg);
    EXPECT_EQ(v, r.reset) << "pci " << r.name;
  }
  for (std::uint16_t reg : {PciFunction::kStatus, PciFunction::kHeaderType}) {
    const sim::Register* r = sim::FindRegister(PciFunction::kRegisters, reg);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ConfigRead(pc, reg, r->width / 8), r->reset) << "pci " << r->name;
  }
  // The identifiers are the function's own.
  EXPECT_EQ(ConfigRead(pc, PciFunction::kVendorId, 2), sim::SimulatedPc::kControllerVendorId);
}

// A memory word of the processor powers up in no defined state: the table says so.
TEST_F(RegisterTables, ProcessorWordsHaveNoPowerOnValue) {
  for (const sim::Register& r : Processor::kRegisters) {
    if (r.access != Access::kMemory) continue;
    EXPECT_FALSE(r.resetKnown()) << r.name;
    EXPECT_EQ(Proc(r.offset), Processor::PowerOnWord(r.offset)) << r.name;
    EXPECT_TRUE(Processor::IsParameterWord(r.offset)) << r.name;
  }
}

TEST_F(RegisterTables, ControllerRecordsWhatItsWindowCarried) {
  WriteReg(Controller::kFifoIndex, 5);
  WriteReg(Controller::kFifoIndex, 5);               // the same value: no change
  WriteReg(Controller::kCodecStatus, 1);             // read-only: ignored
  WriteReg(0x800, 7);                                // not a register
  WriteReg(Controller::kCodecControl, 0);
  EXPECT_EQ(Reg(Controller::kCodecStatus), 0u);      // first sight of a status register
  WriteReg(Controller::kRegister420, 3);
  EXPECT_EQ(Lines(pc), (std::vector<std::string>{
                           "controller FIFO index register 0->5 w",
                           "controller codec control register 1->0 w",
                           "controller codec status register x->0",
                           "controller register 0x420 0->3 w",
                       }));
  const auto& c = pc.machine.trace.registerChanges();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].reg->offset, Controller::kFifoIndex);
  EXPECT_LT(c[0].t_ns, c[1].t_ns);
}

TEST_F(RegisterTables, ProcessorRecordsItsRegistersAndParameterWordsOnly) {
  WriteProc(Processor::kIndex, 0x500);
  WriteProc(0x1000, 0x1234);  // an image word, not in the table
  WriteProc(Processor::kTaskWord64, 0xABCD);
  WriteProc(Processor::kControl, Processor::kControlReset);
  EXPECT_EQ(Lines(pc), (std::vector<std::string>{
                           "processor processor index register 0->500 w",
                           "processor task word 0x64 x->ABCD w",
                           "processor processor control register 0->40 w",
                       }));
}

TEST_F(RegisterTables, CodecRecordsTheChangesOfItsRegisters) {
  pc.codec.Write(Ac97Codec::kMasterVolume, 0x0808);
  pc.codec.Write(Ac97Codec::kMasterVolume, 0x0808);
  pc.codec.Write(Ac97Codec::kPowerdown, 0x0300);
  pc.codec.Write(Ac97Codec::kVendorId1Register, 0);  // read-only
  pc.codec.Write(Ac97Codec::kReset, 0);              // a register reset: back to the defaults
  EXPECT_EQ(Lines(pc), (std::vector<std::string>{
                           "codec Master Volume 8000->808 w",
                           "codec Powerdown Control/Status 0->300 w",
                           "codec Master Volume 808->8000 w",
                           "codec Powerdown Control/Status 300->0 w",
                       }));
}

TEST_F(RegisterTables, PciFunctionRecordsConfigurationWritesOncePerWrite) {
  const std::size_t before = pc.machine.trace.registerChanges().size();
  PciFunction& f = *pc.controllerFunction;
  f.Write16(PciFunction::kCommand, 0x0006);
  f.Write8(PciFunction::kInterruptLine, 0x0A);
  f.Write32(PciFunction::kBar0, 0xFFFFFFFF);  // sized: only the address bits take it
  f.Write16(PciFunction::kVendorId, 0);       // read-only
  EXPECT_EQ(Lines(pc, before), (std::vector<std::string>{
                                   "pci command register 2->6 w",
                                   "pci interrupt line B->A w",
                                   "pci BAR0 FEBF0000->FFFFF000 w",
                               }));
}

// A run that records nothing (no outputs) keeps no register changes either.
TEST_F(RegisterTables, NothingIsRecordedWhileTheTraceIsOff) {
  pc.machine.trace.enabled = false;
  WriteReg(Controller::kFifoIndex, 9);
  pc.codec.Write(Ac97Codec::kMasterVolume, 0);
  EXPECT_TRUE(pc.machine.trace.registerChanges().empty());
}

}  // namespace
