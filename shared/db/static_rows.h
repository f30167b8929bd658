// StaticRows: the rows a static record set holds in memory (Recordset opened with
// CursorType::Static), with the view a filter or key lookup leaves visible, the position in
// that view, and the hash indexes that make those lookups cost O(N + M) for N rows and M
// lookups rather than a scan per lookup.
//
// Rows are numbered in the order they joined the set, and a number stays with its row while
// the set lives (only the row just added may be taken back, by RemoveLast). An index is built
// for a set of columns on its first lookup and is kept current by every Add, Replace, Store
// and RemoveLast, so lookups and edits can be interleaved freely.
//
// It also keeps the rule of which answer of the database a row takes: a row's statements are
// counted as sent and answered, and only the answer to its last one is stored (see Answered).
//
// Owned by its Recordset, which writes the statements and calls here with their outcome.
// Borrows the record set's column descriptions, which must outlive it unchanged. One thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/value.h"

namespace quay {

class StaticRows {
 public:
  // What a lookup seeks in one column: the key its rows' values must give (record_filter.h).
  struct KeyPart {
    size_t column;
    bool exactTime;  // times compared to the microsecond
    std::string key;
  };

  explicit StaticRows(const std::vector<ColumnInfo>& columns) : columns_(columns) {}
  StaticRows(const StaticRows&) = delete;
  StaticRows& operator=(const StaticRows&) = delete;

  // Rows in the view: every row, or those the last lookup found.
  size_t VisibleCount() const { return filtered_ ? view_.size() : rows_.size(); }
  bool AtEnd() const { return position_ >= VisibleCount(); }
  // The number of the row at the position; only when !AtEnd().
  uint32_t Current() const {
    return filtered_ ? view_[position_] : static_cast<uint32_t>(position_);
  }
  const std::vector<Value>& Row(uint32_t row) const { return rows_[row]; }
  void MoveNext() { ++position_; }
  void MoveFirst() { position_ = 0; }

  // Makes every row visible again.
  void ShowAll();
  // Adds to `parts` the part of one term on `column`; returns whether the lookup can still
  // find rows (false once a term matches nothing (`possible` false) or contradicts an earlier
  // term on the same column).
  [[nodiscard]] static bool AddKeyPart(std::vector<KeyPart>& parts, size_t column, bool exactTime,
                                       std::string key, bool possible);
  // Makes visible exactly the rows that hold every part's key (none when !possible), in the
  // order they joined. Leaves the position as it is.
  void ShowMatches(std::vector<KeyPart>& parts, bool possible);

  // Adds a row to the set and its indexes (not yet to the view; see ShowAdded) and returns
  // its number.
  uint32_t Add(std::vector<Value> row);
  // The row just added joins the view, when filtered, and becomes the current row.
  void ShowAdded(uint32_t row);
  // Takes back the row just added, which the database refused at once.
  void RemoveLast();
  // Gives `row` new values and returns the ones it held.
  std::vector<Value> Replace(uint32_t row, std::vector<Value> values);
  // Puts the values the database stored into `row`: `stored[k]` is column `columns[k]`.
  // A row no longer held, or an answer of another shape, is ignored.
  void Store(uint32_t row, std::vector<Value>& stored, const std::vector<size_t>& columns);

  // Counts a statement of `row` as sent, or as answered. Answered says whether it was the
  // row's last unanswered one: only then is its answer what the row now holds, since an
  // earlier answer, drained after a later change of the row was sent, would put back values
  // that change replaced.
  void Sent(uint32_t row);
  [[nodiscard]] bool Answered(uint32_t row);

 private:
  struct Index {
    std::vector<size_t> columns;
    std::vector<bool> exactTime;  // per column: times compared to the microsecond
    std::unordered_map<std::string, std::vector<uint32_t>> rows;
  };

  [[nodiscard]] bool RowKey(const Index& index, const std::vector<Value>& row,
                            std::string& key) const;
  Index& IndexFor(const std::vector<size_t>& columns, const std::vector<bool>& exactTime);
  void IndexAdd(uint32_t row);
  void IndexRemove(uint32_t row);

  const std::vector<ColumnInfo>& columns_;
  std::vector<std::vector<Value>> rows_;
  bool filtered_ = false;
  std::vector<uint32_t> view_;  // visible rows when filtered
  size_t position_ = 0;         // in view_ when filtered, else in rows_
  std::vector<Index> indexes_;
  // Per row, its statements still unanswered.
  std::unordered_map<uint32_t, uint32_t> unanswered_;
};

}  // namespace quay
