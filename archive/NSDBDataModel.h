// A query result held as text: rows of columns, every value a string ("None" for SQL NULL).
//
// Rows are filled column by column (addText / addInt) and closed with endRow. Reads outside
// the filled range return an empty text or zero rather than failing.
#pragma once

#include <string>
#include <vector>

namespace NSUI {

class NSDBDataModel {
public:
    NSDBDataModel() = default;
    virtual ~NSDBDataModel() = default;

    void clear();
    void addText(const std::string& text);
    void addInt(int value);
    void endRow();

    int rowCount() const { return static_cast<int>(rows.size()); }
    // Columns of one row; 0 for a row index out of range.
    int columnCount(int row) const;
    // The text at (row, column); empty outside the filled range.
    const std::string& getText(int row, int column) const;

    std::vector<std::string> currentRow;
    std::vector<std::vector<std::string>> rows;
};

}  // namespace NSUI
