// quayctl discover: the tables and columns of a node's (or the central) database, each column
// with the field half that would carry it, and the schema lines of each table as a pair whose
// two halves are equal (the administrator then edits the central names).
#include <iostream>
#include <string>

#include "shared/db/db_error.h"
#include "shared/db/schema_discovery.h"
#include "shared/schema_file.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {
namespace {

// Pads on the right, counting UTF-16 units. Text already at or over the width comes back uncut;
// the test also keeps the unsigned subtraction from wrapping.
std::u16string Padded(const std::u16string& text, size_t width) {
  std::u16string out = text;
  if (out.size() < width) out.append(width - out.size(), u' ');
  return out;
}

// Both halves of a line come from the same definition, so the pair is valid as printed and can be
// edited on one side.
void PrintLines(std::ostream& out, const TableDef& table) {
  PrintLine(out, u"table=" + FormatTable(table) + u":" + FormatTable(table));
  for (const FieldDef& f : table.fields)
    PrintLine(out, u"field=" + FormatField(f) + u":" + FormatField(f));
}

void PrintTable(std::ostream& out, const DiscoveredTable& table) {
  std::u16string keys;
  for (const DiscoveredColumn& c : table.columns)
    if (c.primaryKey) keys += (keys.empty() ? u"" : u", ") + c.name;
  std::u16string head = table.name + u" (" + (table.view ? u"view" : u"table");
  head += keys.empty() ? u", no primary key)" : u", primary key " + keys + u")";
  if (!table.problem.empty()) head += u": not carried: " + table.problem;
  PrintLine(out, head);
  // The widths must be known before the first row is printed, hence two passes. With the columns
  // id, shop and total the name width is 5, so "shop" gets one space of padding and then the two
  // between columns.
  size_t nameWidth = 0, typeWidth = 0;
  for (const DiscoveredColumn& c : table.columns) {
    nameWidth = std::max(nameWidth, c.name.size());
    typeWidth = std::max(typeWidth, c.declaredType.size());
  }
  for (const DiscoveredColumn& c : table.columns) {
    const FieldDef& f = c.field;
    // A usable column shows its field half, such as "int,4,key"; any other shows the reason it is
    // left out.
    std::u16string carried =
        c.problem.empty() ? f.type + u"," + DecimalText(f.length) + (f.IsKey() ? u",key" : u"")
                          : u"not carried: " + c.problem;
    PrintLine(out, u"  " + Padded(c.name, nameWidth) + u"  " +
                       Padded(c.declaredType, typeWidth) + u"  " + carried);
  }
  // A table with a problem still gets its heading and columns, but no schema lines.
  if (table.problem.empty()) PrintLines(out, table.Proposal());
}

}  // namespace

// TakeFlag has to run before HasUnknownOption, which would otherwise see --lines among the
// arguments.
int RunDiscover(Args args, std::ostream& out, std::ostream& err) {
  const bool linesOnly = TakeFlag(args, "lines");
  if (args.empty() || HasUnknownOption(args)) return kExitUsage;
  std::string connect = args[0];
  // "-" reads the string (and so its password) from standard input, out of the process list.
  if (connect == "-" && !std::getline(std::cin, connect)) {
    PrintError(err, u"error:no connection string on standard input\n");
    return kExitFailed;
  }
  const Args wanted(args.begin() + 1, args.end());

  std::vector<DiscoveredTable> tables;
  try {
    tables = SchemaDiscovery::ListTables(FromUtf8(connect));
  } catch (const DbError& e) {
    PrintError(err, e.Report());
    return kExitFailed;
  }

  // These point into tables, which must not change from here on. The order is the one asked for,
  // and a name given twice is shown twice.
  std::vector<const DiscoveredTable*> shown;
  int missing = 0;
  for (const std::string& name : wanted) {
    const std::u16string name16 = FromUtf8(name);
    const DiscoveredTable* found = nullptr;
    // The match is exact, including case.
    for (const DiscoveredTable& t : tables)
      if (t.name == name16) found = &t;
    if (found == nullptr) {
      // The loop goes on after a miss, so one run names all the unknown tables; nothing has been
      // written to out by then.
      PrintError(err, u"error:no table or view " + name16 + u" in the database\n");
      ++missing;
    } else {
      shown.push_back(found);
    }
  }
  if (missing > 0) return kExitFailed;
  if (wanted.empty())
    for (const DiscoveredTable& t : tables) shown.push_back(&t);

  // Blank lines separate the full listings only. With --lines the output stays plain schema lines,
  // and a table with a problem adds nothing.
  bool first = true;
  for (const DiscoveredTable* t : shown) {
    if (linesOnly) {
      if (t->problem.empty()) PrintLines(out, t->Proposal());
      continue;
    }
    if (!first) out << '\n';
    first = false;
    PrintTable(out, *t);
  }
  return kExitOk;
}

}  // namespace quay::quayctl
