// NSRowOffsets: where the rows of a table lie along its scroll direction.
//
// Rows have their own heights; row i spans [offset(i), offset(i + 1)), offset(0) = 0 and
// offset(count()) = total(). Offsets are kept as prefix sums that are brought up to date
// lazily, from the first row that changed: inserting or removing N rows and then asking
// once costs O(N) in total however the rows were inserted, and appending never rewrites
// the offsets before it.
//
//   insert(index, height)   index < 0 or > count() appends; returns the index used
//   remove(index)           false for an index outside 0 .. count() - 1
//   setHeight(index, h), clear()
//   rowAt(distance)         the row containing a distance from the start, clamped to the
//                           rows (a distance before the start gives row 0, one past the end
//                           the last row); -1 when there are no rows
//   visibleRange(from, length, first, last)   the rows that a window of `length` starting
//                           at `from` shows, by binary search over the offsets. A window
//                           pulled before the start (a bounce at the top) or past the end
//                           shows the rows it still covers, never nothing while it covers
//                           some; false when there are no rows or the window lies wholly
//                           outside them.
// Heights below 0 count as 0. Not thread-safe; used by one table on the main thread.
#pragma once

#include <cstddef>
#include <vector>

namespace NSUI {

class NSRowOffsets {
public:
    int count() const { return static_cast<int>(heights_.size()); }
    int insert(int index, float height);
    bool remove(int index);
    bool setHeight(int index, float height);
    void clear();
    void reserve(size_t rows);

    float height(int index) const;
    float offset(int index) const;  // index in 0 .. count()
    float total() const { return offset(count()); }
    int rowAt(float distance) const;
    bool visibleRange(float from, float length, int& first, int& last) const;

private:
    void update() const;  // brings the prefix sums up to date

    std::vector<float> heights_;
    mutable std::vector<float> offsets_{0.0f};  // count() + 1 entries once up to date
    mutable size_t validUpTo_ = 0;              // offsets_[0 .. validUpTo_] are correct
};

}  // namespace NSUI
