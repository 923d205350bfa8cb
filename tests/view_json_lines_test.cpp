// The JSON Lines trace: every line is one well-formed JSON object, and with each run of port
// readings expanded the file gives back every access of the machine's trace, in order, with
// the step marks and violations where they lie; a mark or a violation inside a wait cuts the
// wait's run of readings in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/pc.h"
#include "support/controller_fixture.h"
#include "tools/json/json_reader.h"
#include "support/view_run.h"
#include "json_lines.h"

namespace {

using json::JsonValue;
using json::ParseJson;

// The writer's whole output as one string, so that a test can either compare its lines exactly or
// parse and expand them.
std::string JsonLinesOf(const sim::Machine& m) {
  std::ostringstream out;
  view::WriteJsonLines(out, m);
  return out.str();
}

// The lines of `text`, which must end each with a newline.
std::vector<std::string> Lines(const std::string& text) {
  // Empty text gives no lines, and since the loop ends once `from` reaches the end, the newline
  // after the last line adds no empty entry. "a\nb\n" gives "a" and "b".
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      // Records the failure without leaving the test. The unfinished line is left out, but the
      // complete lines before it are still returned and compared.
      ADD_FAILURE() << "the last line has no newline: " << text.substr(from, 200);
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// ---- One access as text, from the machine's trace and from the file -------------------------

void Add(std::string& s, const char* name, std::uint64_t v) { s += std::string(" ") + name + "=" + std::to_string(v); }

// Writes the values in a fixed order, a comma after each, which FileReader::Registers must repeat
// exactly since the two texts are compared as strings. The carry flag is not among them; FromTrace
// adds it as a field of its own. The casts on ds and es give the braced list the one element type
// it needs.
void AddRegisters(std::string& s, const char* name, const platform::BiosRegisters& r) {
  s += std::string(" ") + name + "=";
  for (std::uint32_t v : {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, std::uint32_t{r.ds}, std::uint32_t{r.es}}) {
    s += std::to_string(v) + ",";
  }
}

// Gives one access as a flat text: time, operation name, then name=value fields in a fixed order.
// A reading of 5 from port 0x40 at 3000 ns becomes "3000 port.in port=64 width=1 value=5".
// FileReader::Access and the run branches of Expand must build the same text from the file, so a
// field added, renamed or moved here has to change there too.
std::string FromTrace(const sim::Machine& m, const sim::Event& e) {
  std::string s = std::to_string(e.t_ns) + " " + sim::OpName(e.op);
  switch (e.op) {
    case sim::Op::kBiosRead8:
    case sim::Op::kBiosRead32:
    case sim::Op::kMmioRead:
    case sim::Op::kMmioWrite:
      Add(s, "address", e.address);
      // The region number is used as an index only after the check that it is not negative. An
      // access without a region carries neither window nor offset, and the file must then leave
      // both out.
      if ((e.op == sim::Op::kMmioRead || e.op == sim::Op::kMmioWrite) && e.region >= 0) {
        s += " window=" + m.regions()[static_cast<std::size_t>(e.region)].name;
        Add(s, "offset", e.offset);
      }
      Add(s, "width", e.width);
      Add(s, "value", e.value);
      break;
    case sim::Op::kPortIn:
      Add(s, "port", e.address);
      Add(s, "width", e.width);
      Add(s, "value", e.value);
      break;
    case sim::Op::kFarCall:
    case sim::Op::kInt1A:
      if (e.op == sim::Op::kFarCall) Add(s, "entry", e.address);
      // A call without a register record has a negative index here, so none of in, out and carry
      // is written; the file's object must lack them as well.
      if (e.bios >= 0) {
        AddRegisters(s, "in", m.trace.Bios(e).in);
        AddRegisters(s, "out", m.trace.Bios(e).out);
        Add(s, "carry", m.trace.Bios(e).out.carry ? 1 : 0);
      }
      break;
    case sim::Op::kPhysAddr:
      Add(s, "address", e.address);
      Add(s, "size", e.value);
      break;
    case sim::Op::kCodecRead:
    case sim::Op::kCodecWrite:
      Add(s, "index", e.address);
      Add(s, "value", e.value);
      break;
    case sim::Op::kHeapNew:
      Add(s, "size", e.value);
      // For an allocation the busError flag tells that the request was refused, so it is shown as
      // granted=0. The check after the switch keeps the same flag from adding " bus_error" a
      // second time.
      Add(s, "granted", e.busError ? 0 : 1);
      break;
  }
  if (e.busError && e.op != sim::Op::kHeapNew) s += " bus_error";
  return s;
}

// Reads the file's objects, checking each member's kind on the way; failures name the line.
class FileReader {
 public:
  // Takes the number counted from one, as an editor shows it; Expand passes its index plus one.
  explicit FileReader(std::size_t line) : line_(line) {}

  // A missing member or one that is not an unsigned 64-bit integer records a failure and gives 0.
  // The failure does not stop the test, so the remaining lines are still read and one run can
  // report several bad members.
  std::uint64_t Number(const JsonValue& o, const char* key) {
    const JsonValue* v = o.Find(key);
    std::uint64_t n = 0;
    if (v == nullptr || !v->Unsigned(n)) ADD_FAILURE() << "line " << line_ << ": \"" << key << "\" is not a number";
    return n;
  }
  std::string String(const JsonValue& o, const char* key) {
    const JsonValue* v = o.Find(key);
    if (v == nullptr || v->kind != JsonValue::Kind::kString) {
      ADD_FAILURE() << "line " << line_ << ": \"" << key << "\" is not a string";
      return "";
    }
    return v->text;
  }
  bool Bool(const JsonValue& o, const char* key) {
    const JsonValue* v = o.Find(key);
    if (v == nullptr || v->kind != JsonValue::Kind::kBool) ADD_FAILURE() << "line " << line_ << ": \"" << key << "\" is not true or false";
    return v != nullptr && v->boolean;
  }
  // Every member of `o` is one of `known`.
  void OnlyMembers(const JsonValue& o, const std::set<std::string>& known) {
    // The other readers look members up by key and would pass over one they do not ask for. This
    // check makes an unexpected or misspelt member a failure instead.
    for (const auto& [key, value] : o.members) {
      if (known.count(key) == 0) ADD_FAILURE() << "line " << line_ << ": a member \"" << key << "\" of no meaning";
    }
  }
  // An absent object adds nothing, which matches FromTrace for a call without a register record. A
  // present one must hold all eight registers and no other member.
  void Registers(std::string& s, const JsonValue& o, const char* key) {
    const JsonValue* r = o.Find(key);
    if (r == nullptr) return;
    s += std::string(" ") + key + "=";
    for (const char* reg : {"eax", "ebx", "ecx", "edx", "esi", "edi", "ds", "es"}) s += std::to_string(Number(*r, reg)) + ",";
    OnlyMembers(*r, {"eax", "ebx", "ecx", "edx", "esi", "edi", "ds", "es"});
  }

  // An access object as FromTrace gives it.
  std::string Access(const JsonValue& o, const std::string& op) {
    // Adds the fields in FromTrace's order, whatever order the object has them in. Optional
    // members are simply skipped when absent: nothing fails here, but the text comes out shorter
    // than the machine's and FirstDifference reports it.
    std::string s = std::to_string(Number(o, "t_ns")) + " " + op;
    for (const char* key : {"address", "port", "entry", "index"}) {
      if (o.Find(key) != nullptr) Add(s, key, Number(o, key));
    }
    if (o.Find("window") != nullptr) {
      s += " window=" + String(o, "window");
      Add(s, "offset", Number(o, "offset"));
    }
    for (const char* key : {"width", "value"}) {
      if (o.Find(key) != nullptr) Add(s, key, Number(o, key));
    }
    Registers(s, o, "in");
    Registers(s, o, "out");
    if (o.Find("carry") != nullptr) Add(s, "carry", Bool(o, "carry") ? 1 : 0);
    if (o.Find("size") != nullptr) Add(s, "size", Number(o, "size"));
    if (o.Find("granted") != nullptr) Add(s, "granted", Bool(o, "granted") ? 1 : 0);
    if (o.Find("bus_error") != nullptr) {
      // The flag is written only for accesses that had a bus error. An explicit false is refused,
      // so that there is one way to say "no error": leaving the member out.
      if (!Bool(o, "bus_error")) ADD_FAILURE() << "line " << line_ << ": \"bus_error\" is there only to say true";
      s += " bus_error";
    }
    OnlyMembers(o, {"t_ns", "op", "address", "port", "entry", "index", "window", "offset", "width", "value", "in", "out",
                    "carry", "size", "granted", "bus_error"});
    return s;
  }

 private:
  std::size_t line_;
};

// What the file says, with the runs expanded: the accesses, and the step marks and violations
// with the number of accesses before each.
struct Expanded {
  std::vector<std::string> accesses;
  std::vector<std::string> marks;
  std::vector<std::string> violations;
  // Counts the port.in.run objects themselves, not the readings in them; the whole-run test uses
  // it to check how well readings are packed.
  std::size_t runs = 0;
  std::size_t blocks = 0;  // runs of BIOS reads and of stores
};

// Reads the file line by line and dispatches on "op". Runs are unpacked into the same texts as
// single accesses, so the result does not depend on how the writer grouped them. Marks and
// violations go to lists of their own and keep their place among the accesses through an "@"
// suffix.
Expanded Expand(const std::string& text) {
  Expanded x;
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    JsonValue o;
    const std::string error = ParseJson(lines[n], o);
    if (!error.empty() || o.kind != JsonValue::Kind::kObject) {
      ADD_FAILURE() << "line " << n + 1 << " is not one JSON object (" << error << "): " << lines[n].substr(0, 200);
      // A line that cannot be parsed is passed over after the failure is recorded, so the lines
      // after it are still checked.
      continue;
    }
    FileReader read(n + 1);
    const std::string op = read.String(o, "op");
    const std::uint64_t t = read.Number(o, "t_ns");
    // The number of accesses unpacked so far, which has to equal the eventIndex the machine
    // stored. With a run of three readings before a step.begin and a run of two after it, the
    // begin mark gets @3 and the following end mark @5.
    const std::string at = " @" + std::to_string(x.accesses.size());
    if (op == "step.begin" || op == "step.end") {
      std::string mark = std::to_string(t) + " " + op + " " + read.String(o, "step");
      // Only the end of a step has a result, so a begin mark's text has none, just as in
      // FromMachine.
      if (op == "step.end") mark += " result=" + std::to_string(read.Number(o, "result"));
      read.OnlyMembers(o, {"t_ns", "op", "step", "result"});
      x.marks.push_back(mark + at);
    } else if (op == "violation") {
      x.violations.push_back(std::to_string(t) + " " + read.String(o, "model") + " reg=" + std::to_string(read.Number(o, "reg")) +
                             " " + read.String(o, "reason") + " basis=" + read.String(o, "basis") + at);
      read.OnlyMembers(o, {"t_ns", "op", "model", "reg", "reason", "basis"});
    } else if (op == "violations.repeated") {
      // The violations of a kind beyond the first few the machine keeps: counted.
      x.violations.push_back(std::to_string(t) + " " + read.String(o, "model") + " " + read.String(o, "reason") + " basis=" + read.String(o, "basis") +
                             " repeated " + std::to_string(read.Number(o, "count")) + " times to " + std::to_string(read.Number(o, "last_t_ns")));
      // These entries carry no "@" position: they stand for a span, from t_ns to last_t_ns, rather
      // than for one place in the trace.
      read.OnlyMembers(o, {"t_ns", "op", "model", "reason", "basis", "count", "last_t_ns"});
    } else if (op == "port.in.run") {
      ++x.runs;
      const std::uint64_t port = read.Number(o, "port"), width = read.Number(o, "width");
      const std::uint64_t count = read.Number(o, "count"), stride = read.Number(o, "stride_ns");
      read.OnlyMembers(o, {"t_ns", "op", "port", "width", "count", "stride_ns", "values"});
      const JsonValue* values = o.Find("values");
      // The count must agree with the length of the array, and a run needs at least two readings,
      // since a single one is written as a plain port.in object. A run that fails this is not
      // unpacked, so the access list then differs from the machine's too.
      if (values == nullptr || values->kind != JsonValue::Kind::kArray || values->items.size() != count || count < 2) {
        ADD_FAILURE() << "line " << n + 1 << ": a run of " << count << " readings whose values are not as many (or fewer than two)";
        continue;
      }
      for (std::size_t k = 0; k < values->items.size(); ++k) {
        std::uint64_t v = 0;
        if (!values->items[k].Unsigned(v) || v > 0xFF) ADD_FAILURE() << "line " << n + 1 << ": value " << k << " is not a byte";
        // Times are rebuilt from the first one and the stride: a run at 3000 ns with a stride of
        // 1000 gives 3000, 4000 and so on. No " bus_error" is ever added, so a failed reading
        // packed into a run would show up as a difference.
        std::string s = std::to_string(t + k * stride) + " port.in";
        Add(s, "port", port);
        Add(s, "width", width);
        Add(s, "value", v);
        x.accesses.push_back(s);
      }
    } else if (op == "bios.read8.run" || op == "mmio.write.run") {
      ++x.blocks;
      // Drops the four characters of ".run", which leaves the name of the single access:
      // "mmio.write.run" becomes "mmio.write".
      const std::string single = op.substr(0, op.size() - 4);
      // The window is optional. Without one, the unpacked texts get no window and no offset, as
      // FromTrace does for BIOS reads and for stores outside a region.
      const bool windowed = o.Find("window") != nullptr;
      const std::uint64_t address = read.Number(o, "address"), width = read.Number(o, "width");
      const std::uint64_t offset = windowed ? read.Number(o, "offset") : 0;
      const std::string window = windowed ? read.String(o, "window") : "";
      const std::uint64_t count = read.Number(o, "count"), stride = read.Number(o, "stride_ns");
      const std::uint64_t step = read.Number(o, "address_stride");
      read.OnlyMembers(o, {"t_ns", "op", "address", "window", "offset", "width", "count", "stride_ns", "address_stride", "values"});
      const JsonValue* values = o.Find("values");
      // Blocks have a higher minimum than port readings: fewer than eight accesses must stay
      // single objects.
      if (values == nullptr || values->kind != JsonValue::Kind::kArray || values->items.size() != count || count < 8) {
        ADD_FAILURE() << "line " << n + 1 << ": a run of " << count << " accesses whose values are not as many (or fewer than eight)";
        continue;
      }
      for (std::size_t k = 0; k < values->items.size(); ++k) {
        std::uint64_t v = 0;
        // The limit follows the width: 255 for one byte, otherwise the full 32 bits.
        if (!values->items[k].Unsigned(v) || v > (width == 1 ? 0xFFu : 0xFFFFFFFFu)) {
          ADD_FAILURE() << "line " << n + 1 << ": value " << k << " does not fit the width";
        }
        std::string s = std::to_string(t + k * stride) + " " + single;
        // The sum is cut to 32 bits, so addresses wrap as 32-bit ones do. A stride of 0xFFFFFFFC
        // therefore steps down by four: from 0x100 to 0xFC.
        Add(s, "address", (address + k * step) & 0xFFFFFFFFu);
        if (windowed) {
          s += " window=" + window;
          Add(s, "offset", (offset + k * step) & 0xFFFFFFFFu);
        }
        Add(s, "width", width);
        Add(s, "value", v);
        x.accesses.push_back(s);
      }
    } else {
      // Any other name is taken as a single access. A name the machine does not use is not refused
      // here, but its text matches no access of the trace and fails the comparison.
      x.accesses.push_back(read.Access(o, op));
    }
  }
  return x;
}

// The same from the machine's own records.
Expanded FromMachine(const sim::Machine& m) {
  // Builds the same three lists straight from the machine, without going through the writer. The
  // counters `runs` and `blocks` stay 0, since packing exists only in the file.
  Expanded x;
  for (const sim::Event& e : m.trace.events()) x.accesses.push_back(FromTrace(m, e));
  for (const sim::StepMark& s : m.stepMarks()) {
    std::string mark = std::to_string(s.t_ns) + (s.end ? " step.end " : " step.begin ") + s.step;
    if (s.end) mark += " result=" + std::to_string(s.result);
    x.marks.push_back(mark + " @" + std::to_string(s.eventIndex));
  }
  for (const sim::Violation& v : m.violations()) {
    x.violations.push_back(std::to_string(v.t_ns) + " " + v.model + " reg=" + std::to_string(v.reg) + " " + v.reason + " basis=" +
                           sim::BasisName(v.basis) + " @" +
                           std::to_string(v.eventIndex));
  }
  // The repeated violations follow all the single ones in this list. As the lists are compared by
  // position, the file too must have its violations.repeated lines after its last violation line.
  for (const sim::RepeatedViolations& r : m.repeatedViolations()) {
    x.violations.push_back(std::to_string(r.firstNs) + " " + r.model + " " + r.reason + " basis=" + sim::BasisName(r.basis) +
                           " repeated " + std::to_string(r.count) +
                           " times to " + std::to_string(r.lastNs));
  }
  return x;
}

// The first place where two lists differ, or "".
std::string FirstDifference(const std::vector<std::string>& file, const std::vector<std::string>& machine) {
  // Goes up to the longer list, so that a missing or surplus entry at the end is found as well.
  // Only the first difference is reported: one lost access shifts all that follow, and printing
  // two whole traces would bury the cause.
  for (std::size_t i = 0; i < std::max(file.size(), machine.size()); ++i) {
    const std::string a = i < file.size() ? file[i] : "(nothing)";
    const std::string b = i < machine.size() ? machine[i] : "(nothing)";
    if (a != b) return "at " + std::to_string(i) + ": the file has \"" + a + "\", the machine \"" + b + "\"";
  }
  return "";
}

// ---- Whole runs ---------------------------------------------------------------------------

struct RunCase {
  // Becomes part of the test's name, where GoogleTest allows only letters, digits and underscores;
  // hence "codec_never_ready" beside the fault "codec-never-ready".
  const char* name;
  std::vector<std::string> faults;
};

// GoogleTest finds this function by its name and argument type and uses it to print the parameter;
// without it, it would show the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class JsonLinesOfARun : public ::testing::TestWithParam<RunCase> {};

TEST_P(JsonLinesOfARun, ExpandedGiveEveryAccessMarkAndViolationOfTheMachineInOrder) {
  const testing_support::ViewRun v = testing_support::RunBringup(GetParam().faults, {"44100", "22050"});
  // Has to stop the test here, since the next line dereferences the pointer.
  ASSERT_TRUE(v.pc);
  const sim::Machine& m = v.pc->machine;
  const Expanded file = Expand(JsonLinesOf(m));
  const Expanded machine = FromMachine(m);
  // Comparing with "" makes the description of the first difference part of the failure message.
  EXPECT_EQ(FirstDifference(file.accesses, machine.accesses), "");
  EXPECT_EQ(FirstDifference(file.marks, machine.marks), "");
  EXPECT_EQ(FirstDifference(file.violations, machine.violations), "");
  // The timer's readings come as runs, not as objects of their own; so do the BIOS scan and
  // the download's stores.
  EXPECT_GT(file.runs, 0u);
  EXPECT_GE(file.blocks, 2u);
  // Asks for more than twenty port readings per run on average: ten runs need over 200 readings. A
  // writer that cut its runs far too often would still unpack correctly and would be noticed only
  // here.
  EXPECT_LT(file.runs * 20, static_cast<std::size_t>(std::count_if(
                                m.trace.events().begin(), m.trace.events().end(),
                                [](const sim::Event& e) { return e.op == sim::Op::kPortIn; })));
}

// The last argument names the instances after their cases; without it they would be numbered from
// 0 to 3.
INSTANTIATE_TEST_SUITE_P(Runs, JsonLinesOfARun,
                         ::testing::Values(RunCase{"complete", {}}, RunCase{"codec_never_ready", {"codec-never-ready"}},
                                           RunCase{"codec_busy_violations", {"codec-busy-from=3"}},
                                           RunCase{"runfr_stuck", {"runfr-stuck"}}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// ---- A wait cut by a step mark ------------------------------------------------------------

TEST(JsonLines, AStepMarkInsideAWaitCutsItsRunAndAReadingAloneStaysAnAccess) {
  sim::SimulatedPc pc;
  pc.PowerOn();
  std::vector<int> readings;
  // Each reading advances the simulated clock by 1000 ns and is stamped with the time before it,
  // so these three lie at 0, 1000 and 2000 and the mark that follows at 3000.
  for (int k = 0; k < 3; ++k) readings.push_back(platform::InPort8(0x40));
  pc.machine.StepBegin("Initialize");
  for (int k = 0; k < 2; ++k) readings.push_back(platform::InPort8(0x40));
  pc.machine.StepEnd("Initialize", 1);
  // One reading with nothing after it: too few for a run, so it must come out as a plain port.in
  // object.
  readings.push_back(platform::InPort8(0x40));
  const auto r = [&](int k) { return std::to_string(readings[static_cast<std::size_t>(k)]); };
  // The lines are compared character by character, which fixes the order of the members and the
  // absence of spaces; Expand, which parses, would accept other layouts. The values are those the
  // reads returned, so the test does not depend on how the timer counts.
  const std::vector<std::string> expected = {
      R"({"t_ns":0,"op":"port.in.run","port":64,"width":1,"count":3,"stride_ns":1000,"values":[)" + r(0) + "," + r(1) + "," +
          r(2) + "]}",
      R"({"t_ns":3000,"op":"step.begin","step":"Initialize"})",
      R"({"t_ns":3000,"op":"port.in.run","port":64,"width":1,"count":2,"stride_ns":1000,"values":[)" + r(3) + "," + r(4) + "]}",
      R"({"t_ns":5000,"op":"step.end","step":"Initialize","result":1})",
      R"({"t_ns":5000,"op":"port.in","port":64,"width":1,"value":)" + r(5) + "}",
  };
  EXPECT_EQ(Lines(JsonLinesOf(pc.machine)), expected);
}

// A read of a port that nothing decodes stays an access of its own, with its bus error, and
// cuts the timer's readings around it.
TEST(JsonLines, AReadOfAnUndecodedPortIsAnObjectOfItsOwnBetweenRuns) {
  sim::SimulatedPc pc;
  pc.PowerOn();
  std::vector<int> readings;
  for (int k = 0; k < 2; ++k) readings.push_back(platform::InPort8(0x40));
  // Port 0x61 is 97 in the expected lines. The read gives 0xFF and takes its 1000 ns like the
  // others, so the second run starts at 3000. Its violation has the same time as the access and is
  // written before it.
  EXPECT_EQ(platform::InPort8(0x61), 0xFF);
  for (int k = 0; k < 2; ++k) readings.push_back(platform::InPort8(0x40));
  const auto r = [&](int k) { return std::to_string(readings[static_cast<std::size_t>(k)]); };
  const std::vector<std::string> expected = {
      R"({"t_ns":0,"op":"port.in.run","port":64,"width":1,"count":2,"stride_ns":1000,"values":[)" + r(0) + "," + r(1) + "]}",
      R"({"t_ns":2000,"op":"violation","model":"machine","reg":97,"reason":"read of a port that nothing decodes","basis":"standard"})",
      R"({"t_ns":2000,"op":"port.in","port":97,"width":1,"value":255,"bus_error":true})",
      R"({"t_ns":3000,"op":"port.in.run","port":64,"width":1,"count":2,"stride_ns":1000,"values":[)" + r(2) + "," + r(3) + "]}",
  };
  EXPECT_EQ(Lines(JsonLinesOf(pc.machine)), expected);
}

// Stores at a steady pace make one object per block of eight or more, cut where a step mark
// lies; a piece shorter than eight stays a store per object, and so do BIOS reads.
TEST(JsonLines, BlocksOfStoresAndBiosReadsAreObjectsOfTheirOwnCutAtMarks) {
  sim::Machine m;
  testing_support::WordMemory memory(0x1000);
  m.MapRegion("proc", 0xFE000000, 0x1000, memory);
  // Ten stores 100 ns apart, at 0 to 900, so the mark falls at 1000. The values 0x100 to 0x109 are
  // 256 to 265 in the expected line, and 0xFE000000 is 4261412864.
  for (std::uint32_t k = 0; k < 10; ++k) platform::WriteDevice32(0xFE000000 + 4 * k, 0x100 + k);
  m.StepBegin("DownloadImage");
  // These continue the same pace and the same addresses, so only the mark separates them from the
  // ten before. Left with three, below the minimum of eight, they become single objects at offsets
  // 40, 44 and 48.
  for (std::uint32_t k = 10; k < 13; ++k) platform::WriteDevice32(0xFE000000 + 4 * k, 0x100 + k);
  m.StepEnd("DownloadImage", 0);
  const std::uint8_t signature[4] = {'_', '3', '2', '_'};
  m.PutBiosBytes(0xE0040, signature, 1);
  // Eight reads are just enough for a run. They step by 16 bytes, and the fifth, at 0xE0000 + 16 *
  // 4 = 0xE0040, meets the '_' put there, which is the 95 among the zeros.
  for (std::uint32_t k = 0; k < 8; ++k) platform::ReadBiosByte(0xE0000 + 16 * k);
  const std::vector<std::string> lines = Lines(JsonLinesOf(m));
  // The part the three single stores have in common, between the time and the address.
  const std::string store = R"(,"op":"mmio.write","address":)";
  const std::vector<std::string> expected = {
      R"({"t_ns":0,"op":"mmio.write.run","address":4261412864,"window":"proc","offset":0,"width":4,"count":10,)"
      R"("stride_ns":100,"address_stride":4,"values":[256,257,258,259,260,261,262,263,264,265]})",
      R"({"t_ns":1000,"op":"step.begin","step":"DownloadImage"})",
      R"({"t_ns":1000)" + store + R"(4261412904,"window":"proc","offset":40,"width":4,"value":266})",
      R"({"t_ns":1100)" + store + R"(4261412908,"window":"proc","offset":44,"width":4,"value":267})",
      R"({"t_ns":1200)" + store + R"(4261412912,"window":"proc","offset":48,"width":4,"value":268})",
      R"({"t_ns":1300,"op":"step.end","step":"DownloadImage","result":0})",
      R"({"t_ns":1300,"op":"bios.read8.run","address":917504,"width":1,"count":8,"stride_ns":100,"address_stride":16,)"
      R"("values":[0,0,0,0,95,0,0,0]})",
  };
  EXPECT_EQ(lines, expected);
}

// ---- The strict reader itself -------------------------------------------------------------

TEST(JsonReader, TakesWellFormedObjectsAndRefusesWhatTheGrammarHasNot) {
  // Expand relies on this reader to refuse malformed lines, so its strictness is tested on its
  // own: a lenient reader would let a faulty trace pass.
  const struct {
    const char* text;
    bool good;
  } cases[] = {
      {R"({"t_ns":0,"op":"port.in.run","values":[1,22,255],"ok":true,"no":null,"s":"a\"\\\/\u0041"})", true},
      {R"({"a":-1.5e+3,"b":[],"c":{}})", true},
      {R"( {"a":1} )", true},
      {R"({"a":[1,2,]})", false},   // a trailing comma
      {R"({"a":1,})", false},
      {R"({"a":01})", false},       // a leading zero
      {R"({"a":1}{"b":2})", false}, // two values
      {R"({"a":1,"a":2})", false},  // a key twice
      {R"({"a":"x)", false},        // an open string
      {R"({"a":[1 2]})", false},
      {R"({"a":1.})", false},
      {R"({"a":tru})", false},
      {R"({"a":"\x"})", false},
      {"{\"a\":\"\t\"}", false},    // a raw control character
      {R"({a:1})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    JsonValue v;
    // ParseJson returns an error text, empty on success, so emptiness is what is compared with
    // `good`.
    EXPECT_EQ(ParseJson(c.text, v).empty(), c.good) << c.text;
  }
  JsonValue v;
  // The largest 64-bit number and the one after it. Both are valid JSON, so parsing succeeds, but
  // only the first can be had as an unsigned integer. Going through a double would not tell them
  // apart, as 18446744073709551615 rounds up to 18446744073709551616.
  ASSERT_EQ(ParseJson(R"({"n":18446744073709551615,"m":18446744073709551616,"s":"x"})", v), "");
  std::uint64_t n = 0;
  EXPECT_TRUE(v.Find("n")->Unsigned(n));
  EXPECT_EQ(n, 18446744073709551615u);
  EXPECT_FALSE(v.Find("m")->Unsigned(n));
  // A string is refused as a number as well, which is what lets FileReader::Number report a member
  // of the wrong kind.
  EXPECT_FALSE(v.Find("s")->Unsigned(n));
  EXPECT_EQ(v.Find("s")->text, "x");
}

}  // namespace
