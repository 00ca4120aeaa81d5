#include "app/buttons.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace quirebind {

PlainButton::PlainButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void PlainButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Taken here, so that no parent acts on them either.
        event->accept();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

ThemedButton::ThemedButton(const QString& text, QWidget* parent) : PlainButton(text, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void ThemedButton::paintEvent(QPaintEvent*)
{
    // QPushButton::paintEvent, with the flag that makes the style draw the focus ring.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (hasFocus()) {
        option.state |= QStyle::State_KeyboardFocusChange;
    }
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace quirebind
