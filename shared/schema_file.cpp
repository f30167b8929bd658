/*
 * Converts between schema file text and table definitions. A load passes through LoadWith, which
 * opens the file, and ForEachSchemaLine, which decodes and splits the whole text and hands each
 * key and value to a callback that fills the tables. A field line belongs to the last table line
 * before it, so the order of lines carries meaning. On failure each level appends its own message
 * after the inner one, so the cause comes first. Writing runs through SchemaText, which pairs
 * targets and sources by position.
 */
#include "shared/schema_file.h"

#include <algorithm>
#include <cstdio>

#include "shared/line_tokenizer.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/utf16_file.h"

namespace quay {

namespace {

// All five tokenizer flags: both line break characters split, and lines that are blank after
// trimming vanish.
constexpr int32_t kLineFlags = 31;
// Without SkipEmpty and DropBlank an empty value still counts as a piece: "key=" gives two and is
// handled, while "a=b=c" gives three and is skipped.
constexpr int32_t kValueFlags = LineTokenizer::TrimText | LineTokenizer::TrimTokens;

// Reads the file and hands each "key=value" line (exactly two pieces) to `line`, which returns
// 0 to go on or -1 to stop with its error. Returns 0 or -1.
template <typename LineFn>
int ForEachSchemaLine(std::FILE* file, std::u16string& error, LineFn line) {
  std::string bytes;
  if (ReadWholeFile(file, bytes, error) != 0) return -1;
  std::u16string text;
  if (!DecodeUtf16File(bytes, text)) {
    error = u"error:the file format is wrong\n";
    return -1;
  }
  bytes = std::string();  // the decoded text is all that is needed from here on

  LineTokenizer lines;
  lines.separators = u"\n\r";
  // The tokenizer cuts at the first marker before it splits lines, so a # ends the whole file's
  // definitions, not just its own line.
  lines.commentMarker = u"#";
  lines.flags = kLineFlags;
  lines.text = std::move(text);
  lines.Tokenize();

  LineTokenizer pair;
  pair.separators = u"=";
  pair.flags = kValueFlags;
  for (const std::u16string& l : lines.tokens()) {
    pair.text = l;
    pair.Tokenize();
    if (pair.count() != 2) continue;
    if (line(pair.token(0), pair.token(1)) != 0) return -1;
  }
  return 0;
}

// A failed open replaces the error text; a failed parse adds to what parse has already written
// there.
template <typename ParseFn>
int LoadWith(const std::u16string& path, std::u16string& error, ParseFn parse) {
  UniqueFile file = OpenFile(path, "rb");
  if (!file) {
    error = SystemErrorText();
    return -1;
  }
  if (parse(file.get()) != 0) {
    error += u"error:when parse Schema\n";
    return -1;
  }
  return 0;
}

}  // namespace

// Appends to what the schema already holds; LoadSchema does the clearing. After a failure the
// tables read so far stay in it, the failing one included.
int ParseSchema(std::FILE* file, SchemaSide side, SchemaSet& schema, std::u16string& error) {
  // Set again after each emplace_back, since growth may move the tables and leave an older pointer
  // dangling.
  TableDef* current = nullptr;
  return ForEachSchemaLine(
      file, error, [&](const std::u16string& key, const std::u16string& value) {
        // A field line before the first table line matches neither branch and is ignored, like any
        // unknown key.
        if (current != nullptr && key == u"field") {
          if (current->AddField(value, side, error) != 0) {
            error += u"error:when add table " + current->name + u"'s field\n";
            return -1;
          }
        } else if (key == u"table") {
          schema.emplace_back();
          current = &schema.back();
          if (current->ParseTable(value, side, error) != 0) {
            error += u"error:when get table define\n";
            return -1;
          }
        }
        return 0;
      });
}

int LoadSchema(const std::u16string& path, SchemaSide side, SchemaSet& schema,
               std::u16string& error) {
  return LoadWith(path, error, [&](std::FILE* file) {
    // Runs only once the file is open, so a failed open leaves the caller's schema as it was.
    schema.clear();
    return ParseSchema(file, side, schema, error);
  });
}

int LoadSchema(const std::u16string& path, SchemaPair& pair, std::u16string& error) {
  return LoadWith(path, error, [&](std::FILE* file) {
    pair.targets.clear();
    pair.sources.clear();
    bool havePair = false;
    return ForEachSchemaLine(
        file, error, [&](const std::u16string& key, const std::u16string& value) {
          // Guards the back() calls below, which need at least one table on each side.
          if (havePair && key == u"field") {
            TableDef& target = pair.targets.back();
            if (target.AddField(value, SchemaSide::Target, error) != 0) {
              error += u"error:when add target table " + target.name + u"'s field\n";
              return -1;
            }
            TableDef& source = pair.sources.back();
            if (source.AddField(value, SchemaSide::Source, error) != 0) {
              error += u"error:when add source table " + source.name + u"'s field\n";
              return -1;
            }
          } else if (key == u"table") {
            // Both sides grow together before either is parsed, so that equal indexes stay one
            // pair.
            pair.targets.emplace_back();
            pair.sources.emplace_back();
            havePair = true;
            // The source is parsed only when the target succeeded, so the error tells of one side.
            if (pair.targets.back().ParseTable(value, SchemaSide::Target, error) != 0 ||
                pair.sources.back().ParseTable(value, SchemaSide::Source, error) != 0) {
              error += u"error:when get table define\n";
              return -1;
            }
          }
          return 0;
        });
  });
}

std::u16string FormatTable(const TableDef& table) { return table.name + u"," + table.operation; }

// Empty parts keep their commas, so each part is found by its position.
std::u16string FormatField(const FieldDef& field) {
  return field.name + u"," + field.type + u"," + DecimalText(field.length) + u"," +
         field.keyFlag + u"," + field.condition;
}

std::u16string SchemaText(const SchemaPair& pair) {
  // Both halves of a pair normally have the same number of tables and fields. Should they
  // not, the missing side is written as an empty definition rather than read past the end,
  // so that nothing present is dropped and the file still loads.
  static const TableDef kNoTable;
  static const FieldDef kNoField;
  std::u16string text;
  const size_t pairs = std::max(pair.targets.size(), pair.sources.size());
  for (size_t i = 0; i < pairs; ++i) {
    // Both arms are const lvalues, so the reference binds to the table itself and nothing is
    // copied.
    const TableDef& target = i < pair.targets.size() ? pair.targets[i] : kNoTable;
    const TableDef& source = i < pair.sources.size() ? pair.sources[i] : kNoTable;
    text += u"table=" + FormatTable(target) + u":" + FormatTable(source) + u"\r\n";
    const size_t fields = std::max(target.fields.size(), source.fields.size());
    for (size_t j = 0; j < fields; ++j) {
      const FieldDef& t = j < target.fields.size() ? target.fields[j] : kNoField;
      const FieldDef& s = j < source.fields.size() ? source.fields[j] : kNoField;
      text += u"field=" + FormatField(t) + u":" + FormatField(s) + u"\r\n";
    }
  }
  return text;
}

int WriteSchema(std::FILE* file, const SchemaPair& pair) {
  const std::string bytes = EncodeUtf16Le(SchemaText(pair));
  // With an item size of 1 the result counts bytes, so even a write that stops inside a UTF-16
  // unit is noticed.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return -1;
  return 0;
}

}  // namespace quay
