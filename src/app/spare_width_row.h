#pragma once

#include <QLayout>
#include <QList>

namespace quirebind {

// A left-to-right row in which every item gets its natural width plus an equal share of the
// width left over, with `side_gap` pixels outside it on the left and on the right. QHBoxLayout
// with equal stretch factors would make the items equally wide instead.
class SpareWidthRow : public QLayout
{
public:
    explicit SpareWidthRow(int side_gap, QWidget* parent = nullptr);
    ~SpareWidthRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

private:
    int side_gap;
    QList<QLayoutItem*> items;
};

} // namespace quirebind
