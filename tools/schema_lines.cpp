/*
 * Turns the text form of a schema into a SchemaPair, and examines the raw bytes of a schema file,
 * gathering findings in both cases instead of stopping at the first one. The two public functions
 * do not call each other. ReadSchemaLines splits each line with the small string helpers here and
 * fills both halves itself. CheckSchemaBytes decodes the file, hands each table and field value to
 * TableDef's own parsers, and then lets CheckPair compare the halves of the pairs that parsed
 * completely. Both keep the target and source halves aligned, so that one index means the same
 * table or field on either side.
 */
#include "tools/schema_lines.h"

#include <algorithm>
#include <cstdint>

#include "shared/line_tokenizer.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/utf16_file.h"

namespace quay {
namespace {

// Strips spaces only: a tab stays part of the text. Text made up of nothing but spaces gives an
// empty string, and past that test the search for the last non-space cannot fail.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Gives one piece more than there are separators, so callers can check the item count exactly:
// "a,,b" gives three pieces with an empty middle one, and empty text gives one empty piece. Each
// piece is trimmed after the split.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == separator) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  for (std::string& piece : pieces) piece = Trimmed(piece);
  return pieces;
}

const char* SideName(SchemaSide side) { return side == SchemaSide::Target ? "target" : "source"; }

// The first line of a reader's error text, for a one-line finding.
std::string FirstLine(const std::u16string& error) {
  // Without a line feed, find returns npos and substr keeps the whole text.
  const std::string text = ToUtf8(error);
  return text.substr(0, text.find('\n'));
}

// Parse one half of a table or field line of the text form; each appends its problems.
void ReadTableHalf(int number, SchemaSide side, const std::string& half, TableDef& table,
                   std::vector<SchemaProblem>& problems) {
  const std::vector<std::string> items = SplitAt(half, ',');
  // On a wrong item count the table keeps its default values. The caller still stores it, so the
  // field lines below have a table to go to.
  if (items.size() != 2) {
    problems.push_back({number, std::string("the ") + SideName(side) +
                                    " half needs NAME,OPERATION (two items, one \",\")"});
    return;
  }
  table.name = FromUtf8(items[0]);
  table.operation = FromUtf8(items[1]);
}

void ReadFieldHalf(int number, SchemaSide side, const std::string& half, FieldDef& field,
                   std::vector<SchemaProblem>& problems) {
  const std::vector<std::string> items = SplitAt(half, ',');
  if (items.size() != 5) {
    problems.push_back({number, std::string("the ") + SideName(side) +
                                    " half needs NAME,TYPE,LENGTH,KEY,CONDITION (five items, "
                                    "four \",\"; a condition cannot hold \",\")"});
    return;
  }
  const std::string& length = items[2];
  // The order of these tests matters: std::stoll throws on text without a number and on overflow,
  // so it runs only once the text is known to be 1 to 10 digits, which fits a long long.
  // "2147483648" passes the digit tests and is refused by the comparison; eleven digits are
  // refused even when they are leading zeros.
  if (length.empty() || length.size() > 10 ||
      length.find_first_not_of("0123456789") != std::string::npos ||
      std::stoll(length) > INT32_MAX) {
    problems.push_back({number, std::string("the ") + SideName(side) + " length \"" + length +
                                    "\" is not a decimal number from 0 to 2147483647"});
    return;
  }
  field.name = FromUtf8(items[0]);
  field.type = FromUtf8(items[1]);
  field.length = static_cast<int32_t>(std::stoll(length));
  field.keyFlag = FromUtf8(items[3]);
  field.condition = FromUtf8(items[4]);
}

// A line's text problems that no reader would report: bytes that are not UTF-8 or characters
// that end the text or the line.
bool CarriesText(int number, const std::string& line, std::vector<SchemaProblem>& problems) {
  // Converting to UTF-16 and back must give the same bytes; a sequence the conversion cannot
  // reproduce shows up as a difference.
  if (ToUtf8(FromUtf8(line)) != line) {
    problems.push_back({number, "the line is not UTF-8 text"});
    return false;
  }
  // The caller has already dropped a carriage return at the end of the line, so one found here
  // stands inside the text.
  if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos) {
    problems.push_back({number, "a zero or carriage return character cannot be carried"});
    return false;
  }
  return true;
}

// How the bytes of a file that is not a schema file were written, as far as they tell.
std::string EncodingHint(std::string_view bytes) {
  // The tests run from the specific to the general. The one for EF BB BF must come before the
  // round trip at the end, because those bytes are valid UTF-8 themselves and would get the less
  // exact answer.
  if (bytes.size() < 2) return "the file is empty (it must begin with FF FE, UTF-16LE)";
  if (bytes.size() == 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    return "the file holds only the byte order mark FF FE; the readers refuse it (add a line "
           "feed for an empty schema)";
  }
  if (bytes.substr(0, 2) == "\xFE\xFF") {
    return "the file is UTF-16 big-endian (FE FF); schema files are UTF-16 little-endian with "
           "FF FE";
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return "the file is UTF-8 (it begins with EF BB BF); schema files are UTF-16LE with FF FE: "
           "write it with quayctl schema write";
  }
  // A Latin letter in UTF-16LE is its ASCII byte followed by a zero, so "t" is 74 00. This
  // precedes the UTF-8 test because a zero byte is valid in UTF-8 too.
  if (bytes[0] != '\0' && bytes[1] == '\0') {
    return "the file looks like UTF-16LE without the byte order mark; it must begin with FF FE";
  }
  const std::string text(bytes);
  if (ToUtf8(FromUtf8(text)) == text) {
    return "the file is UTF-8 or ASCII text, not UTF-16LE with FF FE: write it with quayctl "
           "schema write";
  }
  return "the file does not begin with the byte order mark FF FE (UTF-16LE), as schema files do";
}

// One table pair as the check found it, with the lines its parts came from.
struct CheckedPair {
  int line = 0;
  TableDef target, source;
  // Entry j is the file line of field j in both halves. A line is added only when both halves
  // parsed, so the size is also the number of complete fields.
  std::vector<int> fieldLines;
  bool readable = true;  // both halves of the table line and of every field line parsed
};

// Compares the halves of a fully parsed pair and appends what it finds to `found`. Findings go
// into a local list first, so that all of them can be marked readable in one place at the end.
void CheckPair(const CheckedPair& pair, std::vector<SchemaProblem>& found) {
  // Everything here reads fine and would fail only at a transfer.
  std::vector<SchemaProblem> problems;
  const TableDef& t = pair.target;
  const TableDef& s = pair.source;
  const std::string name = ToUtf8(t.name);
  if (t.name.empty() || s.name.empty()) {
    problems.push_back({pair.line, "a table name is empty"});
  } else if (t.name != s.name) {
    problems.push_back({pair.line, "the halves carry different table names (target \"" + name +
                                       "\", source \"" + ToUtf8(s.name) +
                                       "\"): the import refuses the data file (\"different "
                                       "table\"); the names must be equal"});
  }
  // An unknown target operation is reported alone; the halves are compared only when the target's
  // operation is a known one.
  if (t.operation.kind() == TableOperation::Other) {
    problems.push_back({pair.line, "the target operation \"" + ToUtf8(t.operation) +
                                       "\" is none of insert, update, update_insert, mirror"});
  } else if (t.operation != s.operation) {
    problems.push_back({pair.line, "the halves carry different operations (target \"" +
                                       ToUtf8(t.operation) + "\", source \"" + ToUtf8(s.operation) +
                                       "\"); the import uses the target's"});
  }
  if (t.fields.size() != s.fields.size()) {
    problems.push_back({pair.line, "table " + name + ": the target half has " +
                                       std::to_string(t.fields.size()) + " fields, the source " +
                                       std::to_string(s.fields.size())});
  }
  const size_t count = std::min(t.fields.size(), s.fields.size());
  for (size_t j = 0; j < count && j < pair.fieldLines.size(); ++j) {
    const FieldDef& tf = t.fields[j];
    const FieldDef& sf = s.fields[j];
    const int line = pair.fieldLines[j];
    if (tf.name.empty() || sf.name.empty()) problems.push_back({line, "a field name is empty"});
    // Both halves are tested, so an unknown type that appears on both sides gives two findings for
    // the line.
    for (const FieldDef* f : {&tf, &sf}) {
      if (f->type.kind() == FieldType::Unknown) {
        problems.push_back({line, "field " + ToUtf8(f->name) + ": the type \"" + ToUtf8(f->type) +
                                      "\" is none of int, char, varchar, double, date, blob, "
                                      "int64, decimal, bool, timestamp (each may end in ?): "
                                      "its values do not travel"});
      }
    }
    // Each branch relies on the one before it: the lengths are compared only when the types agree,
    // and the last branch is reached only with equal lengths, so testing the target's covers both.
    // Char lengths 10 and 12 give the second finding, 0 and 0 the third.
    if (tf.type != sf.type) {
      problems.push_back({line, "the halves carry different types (target " + ToUtf8(tf.name) +
                                    " " + ToUtf8(tf.type) + ", source " + ToUtf8(sf.name) + " " +
                                    ToUtf8(sf.type) + ")"});
    } else if (tf.type.kind() == FieldType::Char && tf.length != sf.length) {
      problems.push_back({line, "the char lengths differ (target " + std::to_string(tf.length) +
                                    ", source " + std::to_string(sf.length) +
                                    "): the import reads the target's length from the data file"});
    } else if (tf.type.kind() == FieldType::Char && tf.length <= 0) {
      problems.push_back({line, "a char field needs a length above 0"});
    }
  }
  const bool updates = MatchesByKey(t.operation.kind());
  // Only the target's key flags count here. A table without fields has no key either, so it is
  // reported when its operation matches by key.
  const bool keyed =
      std::any_of(t.fields.begin(), t.fields.end(), [](const FieldDef& f) { return f.IsKey(); });
  if (updates && !keyed) {
    problems.push_back({pair.line, "table " + name + " (" + ToUtf8(t.operation) +
                                       ") has no key field on the target side: the import "
                                       "cannot tell which row to update"});
  }
  for (SchemaProblem& p : problems) {
    p.readable = true;
    found.push_back(std::move(p));
  }
}

}  // namespace

// Discards whatever `pair` held, then reads line by line. A refused line adds a problem and
// reading goes on, so one run lists the problems of the whole text.
std::vector<SchemaProblem> ReadSchemaLines(std::istream& in, SchemaPair& pair) {
  std::vector<SchemaProblem> problems;
  pair = SchemaPair();
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Counts every line, blank lines and comments included, so the numbers match what an editor
    // shows.
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (!CarriesText(number, raw, problems)) continue;
    const std::string line = Trimmed(raw);
    if (line.empty() || line[0] == '#') continue;  // blank lines and comments of the text form
    if (line.find('#') != std::string::npos) {
      problems.push_back({number,
                          "\"#\" cannot be carried: the readers stop reading the file "
                          "there"});
      continue;
    }
    const size_t equals = line.find('=');
    const std::string key = Trimmed(line.substr(0, equals));
    // Without "=", substr(0, npos) above made the whole line the key, so the npos test has to
    // refuse it before `equals + 1` is used below.
    if (equals == std::string::npos || (key != "table" && key != "field")) {
      problems.push_back({number, "expected a table=… or field=… line"});
      continue;
    }
    const std::string value = line.substr(equals + 1);
    if (value.find('=') != std::string::npos) {
      problems.push_back({number,
                          "\"=\" cannot be carried in a value: the readers skip the "
                          "whole line (write a condition with <> or IN)"});
      continue;
    }
    // Any further ":" gives a third piece, so a condition containing one is refused here as well.
    const std::vector<std::string> halves = SplitAt(value, ':');
    if (halves.size() != 2) {
      problems.push_back({number, "expected TARGET:SOURCE, two halves with one \":\""});
      continue;
    }
    if (key == "table") {
      TableDef target, source;
      ReadTableHalf(number, SchemaSide::Target, halves[0], target, problems);
      ReadTableHalf(number, SchemaSide::Source, halves[1], source, problems);
      // Both halves are stored even if one failed to parse. This keeps the two lists equally long
      // and spares the following field lines a misleading "before the first table line".
      pair.targets.push_back(std::move(target));
      pair.sources.push_back(std::move(source));
    } else if (pair.targets.empty()) {
      problems.push_back({number, "a field line before the first table line"});
    } else {
      FieldDef target, source;
      ReadFieldHalf(number, SchemaSide::Target, halves[0], target, problems);
      ReadFieldHalf(number, SchemaSide::Source, halves[1], source, problems);
      pair.targets.back().fields.push_back(std::move(target));
      pair.sources.back().fields.push_back(std::move(source));
    }
  }
  return problems;
}

std::vector<SchemaProblem> CheckSchemaBytes(std::string_view bytes) {
  std::vector<SchemaProblem> problems;
  std::u16string text;
  if (!DecodeUtf16File(bytes, text)) {
    problems.push_back({0, "error:the file format is wrong: " + EncodingHint(bytes)});
    return problems;
  }
  // The decoded text takes two bytes per unit plus two for the byte order mark; an odd last byte
  // is left out of the count. For 10 bytes, four units give 10 and nothing is reported, while two
  // units give 6, so the text ended early.
  if (text.size() * 2 + 2 < bytes.size() - (bytes.size() % 2)) {
    problems.push_back({0,
                        "a zero character ends the text early: the readers see only what "
                        "comes before it"});
  }

  std::vector<CheckedPair> pairs;
  int number = 1;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(u"\r\n", at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(at, end - at);
    // Kept because `number` moves on to the next line before this one is examined.
    const int here = number;
    at = end;
    if (at < text.size()) {
      ++number;
      // A carriage return and line feed together count as one line break, and either of them alone
      // counts as one too.
      at += (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n') ? 2 : 1;
    }
    const size_t hash = line.find(u'#');
    const bool cut = hash != std::u16string::npos;
    if (cut) {
      // What stands before the "#" is still checked as a line of its own; the loop ends after it.
      line.resize(hash);
      problems.push_back({here,
                          "\"#\": the readers ignore everything from here to the end of "
                          "the file"});
    }
    line = TrimSpaces(line);
    if (!line.empty()) {
      const auto pieces =
          LineTokenizer::Split(line, u"=", LineTokenizer::TrimText | LineTokenizer::TrimTokens);
      if (pieces.size() != 2) {
        problems.push_back({here, pieces.size() < 2
                                      ? "no \"=\": the readers skip the line"
                                      : "more than one \"=\": the readers skip the whole line "
                                        "(a condition cannot hold \"=\"; use <> or IN)"});
      } else if (pieces[0] != u"table" && pieces[0] != u"field") {
        problems.push_back({here, "the key \"" + ToUtf8(pieces[0]) +
                                      "\" is neither table nor field: the readers skip the "
                                      "line"});
      } else if (pieces[0] == u"table") {
        CheckedPair& pair = pairs.emplace_back();
        pair.line = here;
        // Both halves are parsed even when the first fails, so one line can report a problem for
        // each side. The pair stays in the list either way, so its field lines are still checked.
        for (SchemaSide side : {SchemaSide::Target, SchemaSide::Source}) {
          TableDef& table = side == SchemaSide::Target ? pair.target : pair.source;
          std::u16string error;
          if (table.ParseTable(pieces[1], side, error) != 0) {
            pair.readable = false;
            problems.push_back({here, std::string(SideName(side)) + " half: " + FirstLine(error)});
          }
        }
      } else if (pairs.empty()) {
        problems.push_back({here,
                            "a field line before the first table line: the readers skip "
                            "it"});
      } else {
        CheckedPair& pair = pairs.back();
        bool both = true;
        for (SchemaSide side : {SchemaSide::Target, SchemaSide::Source}) {
          TableDef& table = side == SchemaSide::Target ? pair.target : pair.source;
          std::u16string error;
          if (table.AddField(pieces[1], side, error) != 0) {
            both = false;
            problems.push_back({here, std::string(SideName(side)) + " half: " + FirstLine(error)});
          }
        }
        if (both) {
          pair.fieldLines.push_back(here);
        } else {
          // Keep the halves aligned: drop the half that did parse.
          pair.readable = false;
          // The size of fieldLines is the field count before this line. With two complete fields,
          // a third line whose target half alone parsed leaves 3 target fields and 2 source
          // fields, and only the target's last one is dropped.
          if (pair.target.fields.size() > pair.fieldLines.size()) pair.target.fields.pop_back();
          if (pair.source.fields.size() > pair.fieldLines.size()) pair.source.fields.pop_back();
        }
      }
    }
    if (cut) break;
  }
  for (const CheckedPair& pair : pairs) {
    // A pair with an unreadable part is left out, because comparing it would report mere
    // consequences, such as a missing key whose field line did not parse.
    if (pair.readable) CheckPair(pair, problems);
  }
  std::stable_sort(problems.begin(), problems.end(),
                   [](const SchemaProblem& a, const SchemaProblem& b) { return a.line < b.line; });
  return problems;
}

}  // namespace quay
