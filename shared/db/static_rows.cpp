/*
 * Answers lookups on rows held in memory through hash indexes that map a key text to row numbers.
 * A lookup collects its terms with AddKeyPart and hands them to ShowMatches, which gets the index
 * for those columns from IndexFor and copies the row numbers found into the view. Edits keep
 * existing indexes in step by calling IndexRemove while the row still has its old values and
 * IndexAdd once it has the new ones. Sent and Answered keep a separate count per row that touches
 * neither rows nor indexes.
 */
#include "shared/db/static_rows.h"

#include <algorithm>
#include <utility>

#include "shared/db/record_filter.h"

namespace quay {

void StaticRows::ShowAll() {
  filtered_ = false;
  view_.clear();
}

bool StaticRows::AddKeyPart(std::vector<KeyPart>& parts, size_t column, bool exactTime,
                            std::string key, bool possible) {
  // One key part per distinct column: contradicting terms on one column pass nothing.
  auto same = std::find_if(parts.begin(), parts.end(),
                           [&](const KeyPart& p) { return p.column == column; });
  if (same == parts.end()) {
    parts.push_back(KeyPart{column, exactTime, std::move(key)});
    return possible;
  }
  // "a=1 AND a=1" leaves one part and stays possible; "a=1 AND a=2" finds another key here and
  // returns false.
  return possible && same->key == key;
}

void StaticRows::ShowMatches(std::vector<KeyPart>& parts, bool possible) {
  filtered_ = true;
  view_.clear();
  if (!possible) return;
  // In column order, so "a=1 AND b=2" and "b=2 AND a=1" share an index.
  std::sort(parts.begin(), parts.end(),
            [](const KeyPart& a, const KeyPart& b) { return a.column < b.column; });
  std::vector<size_t> columns;
  std::vector<bool> exactTimes;
  std::string key;
  for (const KeyPart& part : parts) {
    columns.push_back(part.column);
    exactTimes.push_back(part.exactTime);
    key += part.key;
  }
  Index& index = IndexFor(columns, exactTimes);
  auto it = index.rows.find(key);
  if (it == index.rows.end()) return;
  view_ = it->second;
  // A list need not be in row order: when row 0 is changed to a value row 1 already has, IndexAdd
  // appends it, giving {1, 0}. Sorting the copy restores the order of joining.
  std::sort(view_.begin(), view_.end());
}

uint32_t StaticRows::Add(std::vector<Value> row) {
  rows_.push_back(std::move(row));
  const auto r = static_cast<uint32_t>(rows_.size() - 1);
  IndexAdd(r);
  return r;
}

void StaticRows::ShowAdded(uint32_t row) {
  if (filtered_) {
    view_.push_back(row);
    position_ = view_.size() - 1;
  } else {
    // Unfiltered, the position is the row number itself.
    position_ = row;
  }
}

// The index entry goes first, because its key is computed from the row. The view is not touched,
// so this belongs before ShowAdded; afterwards a filtered view would still name the removed row.
void StaticRows::RemoveLast() {
  IndexRemove(static_cast<uint32_t>(rows_.size() - 1));
  rows_.pop_back();
}

// The view stays as it was, so a row that no longer matches the filter remains visible until the
// next lookup.
std::vector<Value> StaticRows::Replace(uint32_t row, std::vector<Value> values) {
  IndexRemove(row);
  std::swap(rows_[row], values);
  IndexAdd(row);
  return values;
}

void StaticRows::Store(uint32_t r, std::vector<Value>& stored, const std::vector<size_t>& columns) {
  if (r >= rows_.size() || stored.size() != columns.size()) return;
  std::vector<Value>& row = rows_[r];
  bool same = true;
  for (size_t k = 0; k < columns.size() && same; ++k) same = row[columns[k]] == stored[k];
  // Must precede the moves below: the old values are what lead to the row's present index entries.
  if (!same) IndexRemove(r);
  // Equal or not, the stored values are kept: they are sized to fit, the given ones often not.
  for (size_t k = 0; k < columns.size(); ++k) row[columns[k]] = std::move(stored[k]);
  if (!same) IndexAdd(r);
}

void StaticRows::Sent(uint32_t row) { ++unanswered_[row]; }

// After two calls of Sent the first answer gives false and the second true, which also drops the
// counter. A row without a counter gives true.
bool StaticRows::Answered(uint32_t row) {
  const auto it = unanswered_.find(row);
  if (it == unanswered_.end()) return true;
  if (--it->second > 0) return false;
  unanswered_.erase(it);
  return true;
}

// ---- Indexes -------------------------------------------------------------------------------

bool StaticRows::RowKey(const Index& index, const std::vector<Value>& row, std::string& key) const {
  key.clear();
  for (size_t i = 0; i < index.columns.size(); ++i) {
    const size_t c = index.columns[i];
    // A row with a value that yields no key is left out of this index, so lookups through it don't
    // find that row.
    if (!AppendValueKey(columns_[c], row[c], key, index.exactTime[i])) return false;
  }
  return true;
}

// The reference holds until another index is added, since that may move the vector's elements.
StaticRows::Index& StaticRows::IndexFor(const std::vector<size_t>& columns,
                                        const std::vector<bool>& exactTime) {
  for (Index& index : indexes_) {
    if (index.columns == columns && index.exactTime == exactTime) return index;
  }
  Index index;
  index.columns = columns;
  index.exactTime = exactTime;
  index.rows.reserve(rows_.size());
  std::string key;
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (RowKey(index, rows_[r], key)) index.rows[key].push_back(static_cast<uint32_t>(r));
  }
  indexes_.push_back(std::move(index));
  return indexes_.back();
}

void StaticRows::IndexAdd(uint32_t row) {
  std::string key;
  for (Index& index : indexes_) {
    if (RowKey(index, rows_[row], key)) index.rows[key].push_back(row);
  }
}

void StaticRows::IndexRemove(uint32_t row) {
  std::string key;
  for (Index& index : indexes_) {
    if (!RowKey(index, rows_[row], key)) continue;
    auto it = index.rows.find(key);
    if (it == index.rows.end()) continue;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), row), list.end());
    // Drops the key with its last row, so the map does not fill up with values no row holds any
    // more.
    if (list.empty()) index.rows.erase(it);
  }
}

}  // namespace quay
