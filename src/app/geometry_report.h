#pragma once

class QListWidget;
class QWidget;

namespace quirebind {

// With QUIREBIND_GEOMETRY_FILE set, keeps that file holding where the window's named widgets
// and the list's first rows are, in the window's own coordinates, rewritten whenever one of
// them moves or changes size. Scripts that drive the window on a real display (xdotool) find
// its buttons there, whatever size the fonts make them. Does nothing otherwise.
void report_geometry_if_asked(QWidget* root, QListWidget* list);

} // namespace quirebind
