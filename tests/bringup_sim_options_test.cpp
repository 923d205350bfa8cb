// bringup-sim's options come from one table: the usage shows each row, the parser takes each,
// every option that names an output has its writer, and the README lists the same options.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"
#include "outputs.h"
#include "support/files.h"

namespace {

using bringup_sim::OptionKind;
using bringup_sim::OptionSpec;
using bringup_sim::OptionTable;
using bringup_sim::Options;

std::string Parse(std::vector<std::string> args, Options& o) {
  args.insert(args.begin(), "bringup-sim");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return bringup_sim::ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
}

// Each row has its line in the usage, in the table's order: the option with its value's name,
// then its text, whose further lines are indented under its first.
TEST(BringupSimOptions, UsageShowsEveryRowInOrder) {
  const std::string& usage = bringup_sim::UsageText();
  std::size_t at = 0;
  for (const OptionSpec& o : OptionTable()) {
    std::string first = o.usage;
    first = first.substr(0, first.find('\n'));
    const std::string head = "\n  " + bringup_sim::OptionSynopsis(o) + "  ";
    const std::size_t found = usage.find(head, at);
    ASSERT_NE(found, std::string::npos) << o.name << " missing, or out of the table's order";
    const std::size_t lineEnd = usage.find('\n', found + 1);
    const std::string line = usage.substr(found + 1, lineEnd - found - 1);
    EXPECT_EQ(line.substr(line.find_first_not_of(' ', head.size() - 1)), first) << o.name;
    at = lineEnd;
  }
}

// The parser takes every row: a flag alone, a value after the option or after "=", and a
// second file for an option that takes one is refused with the option's name.
TEST(BringupSimOptions, ParserTakesEveryRow) {
  for (const OptionSpec& o : OptionTable()) {
    SCOPED_TRACE(o.name);
    Options parsed;
    switch (o.kind) {
      case OptionKind::kFlag:
        ASSERT_EQ(Parse({o.name}, parsed), "");
        EXPECT_TRUE(parsed.*o.flag);
        EXPECT_TRUE(parsed.rates.empty());
        break;
      case OptionKind::kEndOfOptions:
        ASSERT_EQ(Parse({o.name, "--help", "5"}, parsed), "");
        EXPECT_FALSE(parsed.help);
        EXPECT_EQ(parsed.rates, (std::vector<std::string>{"--help", "5"}));
        break;
      case OptionKind::kFault: {
        ASSERT_EQ(Parse({o.name, "a=1", std::string(o.name) + "=b"}, parsed), "");
        ASSERT_EQ(parsed.faults.size(), 2u);
        EXPECT_EQ(parsed.faults[0].name, "a");
        EXPECT_EQ(parsed.faults[0].value, "1");
        EXPECT_EQ(parsed.faults[1].name, "b");
        EXPECT_FALSE(parsed.faults[1].hasValue);
        break;
      }
      case OptionKind::kOutput:
      case OptionKind::kInput: {
        ASSERT_EQ(Parse({o.name, "f"}, parsed), "");
        EXPECT_EQ(parsed.*o.file, "f");
        Options joined;
        ASSERT_EQ(Parse({std::string(o.name) + "=--g"}, joined), "");
        EXPECT_EQ(joined.*o.file, "--g");
        Options twice;
        EXPECT_EQ(Parse({o.name, "f", o.name, "g"}, twice),
                  "option " + std::string(o.name) + " is given twice (f, g): it takes one file");
        break;
      }
    }
  }
  Options none;
  EXPECT_EQ(Parse({"--nothing"}, none), "unknown option --nothing (see --help)");
}

// Every option that names an output has one row in the outputs table, and each row there is
// such an option; an output without a writer of its own is written by an option it needs.
TEST(BringupSimOptions, EveryOutputOptionHasOneWriter) {
  const auto& outputs = bringup_sim::OutputTable();
  for (const OptionSpec& o : OptionTable()) {
    if (o.kind != OptionKind::kOutput) continue;
    int rows = 0;
    for (const auto& out : outputs) rows += out.file == o.file ? 1 : 0;
    EXPECT_EQ(rows, 1) << o.name;
  }
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const auto& out = outputs[k];
    const OptionSpec* option = nullptr;
    for (const OptionSpec& o : OptionTable()) option = o.file == out.file ? &o : option;
    ASSERT_NE(option, nullptr) << "output row " << k << " has no option";
    EXPECT_EQ(option->kind, OptionKind::kOutput) << option->name;
    EXPECT_TRUE(out.write != nullptr || out.needs != nullptr) << option->name << " has no writer";
  }
}

// The README's table of options (under "## bringup-sim") names the table's options, in its
// order, each with its value's name.
TEST(BringupSimOptions, ReadmeListsTheTable) {
  const std::string readme = testing_support::Slurp(BRINGUP_README);
  const std::size_t section = readme.find("\n## bringup-sim\n");
  ASSERT_NE(section, std::string::npos);
  const std::string header = "\n| Option | What it does |\n|---|---|\n";
  const std::size_t table = readme.find(header, section);
  ASSERT_NE(table, std::string::npos);
  std::istringstream rows(readme.substr(table + header.size()));
  std::vector<std::string> listed;
  for (std::string row; std::getline(rows, row) && row.rfind("| `", 0) == 0;) {
    listed.push_back(row.substr(3, row.find("` |") - 3));
  }
  std::vector<std::string> options;
  for (const OptionSpec& o : OptionTable()) options.push_back(bringup_sim::OptionSynopsis(o));
  EXPECT_EQ(listed, options);
}

}  // namespace
