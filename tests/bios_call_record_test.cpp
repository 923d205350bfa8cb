// The machine's record of BIOS calls: every far call and interrupt 1Ah in order, with the
// registers before and after and what the model that answered made of it (function, result
// and the values by their names), and the record of a traced call found from its trace event.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/pci_fixture.h"

namespace {

using testing_support::BiosCallWith;
using testing_support::kControllerDevFn;
using testing_support::kControllerDevice;
using testing_support::kControllerVendor;

class BiosCallRecord : public testing_support::PciMachineTest {
 protected:
  void SetUp() override { Install(); }
};

std::string Describe(const std::vector<sim::BiosCallField>& fields) {
  std::string s;
  for (const auto& f : fields) s += std::string(s.empty() ? "" : " ") + f.name + "=" + std::to_string(f.value);
  return s;
}

// A found and a not-found function of each model, a call that is none of the PCI BIOS's,
// and one to an address where no BIOS code is.
TEST_F(BiosCallRecord, EachCallAsTheModelThatAnsweredDecodedIt) {
  constexpr std::uint32_t kPci = 0x49435024;     // "$PCI"
  constexpr std::uint32_t kOther = 0x4D4D5324;   // "$SMM"
  struct Case {
    const char* what;
    bool directory;  // to the directory's entry (else the PCI BIOS's)
    bool viaInt1A;
    std::uint32_t eax, ebx, ecx, edx, edi;
    const char* model;
    std::uint32_t function;
    const char* functionName;
    std::uint32_t result;
    const char* resultName;
    bool succeeded;
    std::vector<sim::BiosCallField> fields;
  };
  const std::vector<Case> cases = {
      {"directory: the PCI service", true, false, kPci, 0, 0, 0, 0, "bios32", 0, "service lookup", 0x00, "present", true,
       {{"service", kPci}, {"base", 0xF0000}, {"length", 0x10000}, {"entry_offset", 0xD1CA}}},
      {"directory: a service it has not", true, false, kOther, 0, 0, 0, 0, "bios32", 0, "service lookup", 0x80,
       "not present", false, {{"service", kOther}}},
      {"directory: a selector it does not know", true, false, kPci, 1, 0, 0, 0, "bios32", 1, "unknown function", 0x81,
       "unknown function", false, {{"service", kPci}}},
      {"PCI BIOS: the controller found", false, false, 0xB102, 0, kControllerDevice, kControllerVendor, 0, "pci-bios",
       0xB102, "find device", 0x00, "successful", true,
       {{"device", kControllerDevice}, {"vendor", kControllerVendor}, {"index", 0}, {"bus", 0}, {"dev_fn", kControllerDevFn}}},
      {"PCI BIOS: a device not found", false, false, 0xB102, 0, 0x1111, 0x2222, 0, "pci-bios", 0xB102, "find device", 0x86,
       "device not found", false, {{"device", 0x1111}, {"vendor", 0x2222}, {"index", 0}}},
      {"PCI BIOS: a configuration read through interrupt 1Ah", false, true, 0xB10A, kControllerDevFn, 0, 0, 0x00, "pci-bios",
       0xB10A, "read configuration dword", 0x00, "successful", true,
       {{"bus", 0}, {"dev_fn", kControllerDevFn}, {"register", 0}, {"value", 0x5D271E3A}}},
      {"PCI BIOS: a misaligned register", false, false, 0xB109, kControllerDevFn, 0, 0, 0x03, "pci-bios", 0xB109,
       "read configuration word", 0x87, "bad register number", false, {{"bus", 0}, {"dev_fn", kControllerDevFn}, {"register", 3}}},
      {"PCI BIOS: an AH that is no PCI BIOS function", false, false, 0xB2FF, 0, 0, 0, 0, "", 0, "", 0, "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.trace.enabled = true;
    const std::size_t before = machine.biosCallRecords().size();
    const std::uint32_t entry = c.directory ? directory.entryPoint : bios.entry();
    const platform::BiosRegisters out = BiosCallWith(entry, c.eax, c.ebx, c.ecx, c.edx, 0, c.edi, c.viaInt1A);
    ASSERT_EQ(machine.biosCallRecords().size(), before + 1);
    const sim::BiosCallRecord& r = machine.biosCallRecords().back();
    EXPECT_EQ(r.viaInt1A, c.viaInt1A);
    EXPECT_EQ(r.entry, c.viaInt1A ? 0x1Au : entry);
    EXPECT_EQ(r.in.eax, c.eax);
    EXPECT_EQ(r.in.ebx, c.ebx);
    EXPECT_EQ(r.out.eax, out.eax);
    EXPECT_EQ(r.out.ecx, out.ecx);
    EXPECT_EQ(r.out.carry, out.carry);
    EXPECT_STREQ(r.model, c.model);
    EXPECT_EQ(r.function, c.function);
    EXPECT_STREQ(r.functionName, c.functionName);
    EXPECT_EQ(r.result, c.result);
    EXPECT_STREQ(r.resultName, c.resultName);
    EXPECT_EQ(r.succeeded, c.succeeded);
    EXPECT_EQ(r.fields, c.fields) << Describe(r.fields);
    // The trace's event of the call leads to this record.
    const auto events = machine.trace.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(machine.BiosCallOf(events.back()), &r);
  }

  // No BIOS code at the address: the machine answers with carry, and no model decoded it.
  BiosCallWith(0xF1234, 0xB101);
  const sim::BiosCallRecord& stray = machine.biosCallRecords().back();
  EXPECT_EQ(stray.entry, 0xF1234u);
  EXPECT_TRUE(stray.out.carry);
  EXPECT_STREQ(stray.model, "");
}

}  // namespace
