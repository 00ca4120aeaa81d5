#include "app/spare_width_row.h"

#include <algorithm>

namespace quirebind {

SpareWidthRow::SpareWidthRow(int side_gap, QWidget* parent) : QLayout(parent), side_gap(side_gap)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

SpareWidthRow::~SpareWidthRow()
{
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void SpareWidthRow::addItem(QLayoutItem* item) { items.append(item); }

int SpareWidthRow::count() const { return static_cast<int>(items.size()); }

QLayoutItem* SpareWidthRow::itemAt(int index) const
{
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

QLayoutItem* SpareWidthRow::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

QSize SpareWidthRow::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items) {
        const QSize natural = item->sizeHint();
        width += natural.width() + 2 * side_gap;
        height = std::max(height, natural.height());
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(),
                 height + margins.top() + margins.bottom());
}

QSize SpareWidthRow::minimumSize() const
{
    // Narrower than natural the items shrink, so only the height is a minimum.
    return QSize(0, sizeHint().height());
}

Qt::Orientations SpareWidthRow::expandingDirections() const { return Qt::Horizontal; }

void SpareWidthRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    int spare = area.width();
    for (const QLayoutItem* item : items) {
        spare -= item->sizeHint().width() + 2 * side_gap;
    }
    // Each item takes the remaining spare divided by the items still to place, so any remainder
    // goes to the last ones and the row is filled exactly. Spare below zero shrinks them alike.
    int x = area.x();
    int left = static_cast<int>(items.size());
    for (QLayoutItem* item : items) {
        const int share = spare / left;
        spare -= share;
        --left;
        const QSize natural = item->sizeHint();
        const int width = std::max(0, natural.width() + share);
        const int height = std::min(area.height(), natural.height());
        item->setGeometry(
            QRect(x + side_gap, area.y() + (area.height() - height) / 2, width, height));
        x += width + 2 * side_gap;
    }
}

} // namespace quirebind
