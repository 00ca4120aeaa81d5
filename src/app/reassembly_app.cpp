#include "app/reassembly_app.h"

#include <functional>
#include <string>
#include <utility>

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/action_guard.h"
#include "app/named_styles.h"
#include "app/spare_width_row.h"

namespace quirebind {

namespace {

// Puts `widget` next in the column with fixed gaps above and below it. Gaps of neighbours add up.
void stack(QVBoxLayout* column, QWidget* widget, int above, int below, int stretch = 0,
           Qt::Alignment alignment = {})
{
    column->addSpacing(above);
    column->addWidget(widget, stretch, alignment);
    column->addSpacing(below);
}

QFrame* button_row(QWidget* parent, const char* object_name)
{
    auto* row = with_style(new QFrame(parent), "TFrame");
    row->setObjectName(object_name);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    new SpareWidthRow(2, row);
    return row;
}

// Every action runs through the guard, so a failure ends the action and not the program.
void bind(QWidget* context, QPushButton* button, std::function<void()> action)
{
    QObject::connect(button, &QPushButton::clicked, context,
                     [name = button->text().toStdString(), action = std::move(action)] {
                         run_guarded(name, action);
                     });
}

QPushButton* themed_button(QFrame* row, const char* object_name, const QString& text)
{
    auto* button = with_style(new QPushButton(text, row), "TButton");
    button->setObjectName(object_name);
    row->layout()->addWidget(button);
    return button;
}

} // namespace

ReassemblyApp::ReassemblyApp(QWidget* root, Dialogs& dialogs) : root(root), dialogs(dialogs)
{
    root->setWindowTitle("Quirebind");
    root->resize(600, 550);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor("#1e1e1e"));
    root->setPalette(palette);
    root->setAutoFillBackground(true);
    setup_styles();
    init_ui();
}

void ReassemblyApp::setup_styles()
{
    use_theme(u"clam");
    NamedStyles styles;
    styles.configure("TFrame", {.background = "#1e1e1e"});
    styles.configure(
        "TLabel",
        {.background = "#1e1e1e", .foreground = "#dcdcdc", .font = FontSpec{"Arial", 10}});
    styles.configure("Header.TLabel",
                     {.foreground = "#ffffff", .font = FontSpec{"Georgia", 16, true}});
    styles.configure("TButton", {.font = FontSpec{"Arial", 9, true}, .padding = 5});
    root->setStyleSheet(styles.style_sheet());

    listbox_bg = "#2d2d2d";
    listbox_fg = "#ffffff";
}

void ReassemblyApp::init_ui()
{
    auto* window_layout = new QVBoxLayout(root);
    window_layout->setContentsMargins(0, 0, 0, 0);
    // The window keeps no minimum or maximum size of its own.
    window_layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto* main_frame = with_style(new QFrame(root), "TFrame");
    main_frame->setObjectName("main_frame");
    window_layout->addWidget(main_frame);
    auto* column = new QVBoxLayout(main_frame);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    auto* header = with_style(new QLabel("DOCX RE-ASSEMBLY TOOL", main_frame), "Header.TLabel");
    header->setObjectName("header");
    stack(column, header, 10, 10, 0, Qt::AlignHCenter);

    file_list = new QListWidget(main_frame);
    file_list->setObjectName("file_list");
    file_list->setSelectionMode(QAbstractItemView::SingleSelection);
    file_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    file_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    file_list->setAttribute(Qt::WA_MacShowFocusRect, false);
    file_list->setFont(scaled_font({"Arial", 10}));
    // A style sheet border has no focus ring, unlike the style's own frame.
    file_list->setStyleSheet(QString("QListWidget { background-color: %1; color: %2;"
                                     " selection-background-color: #007aff;"
                                     " border: 1px inset %1; }")
                                 .arg(listbox_bg, listbox_fg));
    stack(column, file_list, 5, 5, 1);

    QFrame* add_frame = button_row(main_frame, "add_frame");
    stack(column, add_frame, 5, 5);
    bind(root, themed_button(add_frame, "btn_add_files", "ADD FILES"), [this] { add_files(); });
    bind(root, themed_button(add_frame, "btn_add_folder", "ADD FOLDER"), [this] { add_folder(); });

    QFrame* ctrl_frame = button_row(main_frame, "ctrl_frame");
    stack(column, ctrl_frame, 5, 5);
    bind(root, themed_button(ctrl_frame, "btn_move_up", "MOVE UP \u2191"), [this] { move_up(); });
    bind(root, themed_button(ctrl_frame, "btn_move_down", "MOVE DOWN \u2193"),
         [this] { move_down(); });
    bind(root, themed_button(ctrl_frame, "btn_clear", "CLEAR ALL"), [this] { file_list->clear(); });

    btn_merge = new QPushButton("MERGE INTO MASTER DOCUMENT", main_frame);
    btn_merge->setObjectName("btn_merge");
    btn_merge->setFont(scaled_font({"Arial", 10, true}));
    btn_merge->setStyleSheet(
        "QPushButton { background-color: #28a745; color: white; border: none; }");
    // Two lines of its own text high.
    btn_merge->setFixedHeight(2 * QFontMetrics(btn_merge->font()).lineSpacing());
    stack(column, btn_merge, 15, 15);
    bind(root, btn_merge, [this] { merge_files(); });
}

} // namespace quirebind
