/*
 * Keeps each row's height and a lazily rebuilt prefix-sum table over them. Every mutator lowers
 * validUpTo_ to the first index it touched, and stores any height it takes clamped at zero. Each
 * query that reads offsets calls update() first, which recomputes sums only from validUpTo_
 * onward. rowAt and visibleRange then binary-search those sums.
 */
#include "framework/NSRowOffsets.h"

#include <algorithm>

namespace NSUI {

// An index outside 0 .. count() appends. Lowering validUpTo_ to the index keeps every earlier sum
// valid. Appending at count() leaves an up-to-date prefix untouched.
int NSRowOffsets::insert(int index, float height) {
    if (index < 0 || index > count()) index = count();
    heights_.insert(heights_.begin() + index, std::max(0.0f, height));
    validUpTo_ = std::min(validUpTo_, static_cast<size_t>(index));
    return index;
}

bool NSRowOffsets::remove(int index) {
    if (index < 0 || index >= count()) return false;
    heights_.erase(heights_.begin() + index);
    // Erasing shifts every later height down one place, so the sums from this index on are stale.
    validUpTo_ = std::min(validUpTo_, static_cast<size_t>(index));
    return true;
}

bool NSRowOffsets::setHeight(int index, float height) {
    if (index < 0 || index >= count()) return false;
    heights_[static_cast<size_t>(index)] = std::max(0.0f, height);
    validUpTo_ = std::min(validUpTo_, static_cast<size_t>(index));
    return true;
}

void NSRowOffsets::clear() {
    heights_.clear();
    offsets_.assign(1, 0.0f);
    validUpTo_ = 0;
}

void NSRowOffsets::reserve(size_t rows) {
    heights_.reserve(rows);
    offsets_.reserve(rows + 1);
}

void NSRowOffsets::update() const {
    size_t n = heights_.size();
    // The table is current only when validUpTo_ covers every row and offsets_ holds count() + 1
    // entries. After clear() both hold with n = 0.
    if (validUpTo_ >= n && offsets_.size() == n + 1) return;
    offsets_.resize(n + 1);
    size_t i = std::min(validUpTo_, n);
    // Heights {10, 20, 5} with validUpTo_ 1 turn offsets [0, 10, ?, ?] into [0, 10, 30, 35].
    for (; i < n; ++i) offsets_[i + 1] = offsets_[i] + heights_[i];
    validUpTo_ = n;
}

float NSRowOffsets::height(int index) const {
    if (index < 0 || index >= count()) return 0.0f;
    return heights_[static_cast<size_t>(index)];
}

float NSRowOffsets::offset(int index) const {
    update();
    // Indexes at or below 0 give 0, and any index past count() gives total().
    if (index <= 0) return 0.0f;
    return offsets_[static_cast<size_t>(std::min(index, count()))];
}

int NSRowOffsets::rowAt(float distance) const {
    int n = count();
    if (n == 0) return -1;
    update();
    if (distance <= 0) return 0;
    // The first offset above the distance ends the row that holds it.
    auto it = std::upper_bound(offsets_.begin(), offsets_.end(), distance);
    // With offsets {0, 10, 30, 35}, distance 10 lands on 30 (entry 2), so row 1. Distance 35
    // reaches the end (entry 4), giving row 3, which is clamped to row 2.
    int row = static_cast<int>(it - offsets_.begin()) - 1;
    return std::clamp(row, 0, n - 1);
}

bool NSRowOffsets::visibleRange(float from, float length, int& first, int& last) const {
    first = last = -1;
    int n = count();
    if (n == 0 || length <= 0) return false;
    float end = from + length;
    float all = total();
    // total() has already run update(), so offsets_ is current for the searches below.
    if (end <= 0 || from >= all) return false;
    first = rowAt(from);
    // The far edge is exclusive: a row that starts exactly there is not shown.
    auto it = std::lower_bound(offsets_.begin(), offsets_.end(), end);
    // With offsets {0, 10, 30, 35}, from 5 and length 25 end at 30. lower_bound finds entry 2, so
    // last is row 1.
    last = std::clamp(static_cast<int>(it - offsets_.begin()) - 1, first, n - 1);
    return true;
}

}  // namespace NSUI
