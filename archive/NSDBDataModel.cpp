/*
 * Holds query results as text: addText and addInt append to the open row, endRow moves it into
 * rows, and reads outside the filled range yield an empty text or zero.
 */
#include "archive/NSDBDataModel.h"

#include "framework/NSText.h"

namespace NSUI {

void NSDBDataModel::clear() {
    currentRow.clear();
    rows.clear();
}

void NSDBDataModel::addText(const std::string& text) { currentRow.push_back(text); }

void NSDBDataModel::addInt(int value) { currentRow.push_back(formatText("%i", value)); }

void NSDBDataModel::endRow() {
    rows.push_back(std::move(currentRow));
    // A moved-from vector is valid but not surely empty, so clearing it starts the next row fresh.
    currentRow.clear();
}

int NSDBDataModel::columnCount(int row) const {
    if (row < 0 || row >= rowCount()) return 0;
    return static_cast<int>(rows[static_cast<size_t>(row)].size());
}

const std::string& NSDBDataModel::getText(int row, int column) const {
    static const std::string empty;
    if (column < 0 || column >= columnCount(row)) return empty;
    return rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

}  // namespace NSUI
