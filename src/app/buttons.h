#pragma once

#include <QPushButton>

namespace quirebind {

// A push button with the keyboard handling of the plain buttons of Tk, whose look the window
// follows: Tab reaches it, Space fires it, a click does not take the focus, and the arrow keys do
// nothing. QPushButton's arrow keys move the focus to a neighbour, where the next Space fires a
// button that nobody chose.
class PlainButton : public QPushButton
{
public:
    PlainButton(const QString& text, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A themed button, as the theme's buttons behave: a click also gives it the focus, and while it
// has the focus it shows the focus ring. The style draws the ring only once the keyboard has moved
// the focus, so after a click the focus would be there but invisible.
class ThemedButton : public PlainButton
{
public:
    ThemedButton(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quirebind
