#include "app/reassembly_app.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/action_guard.h"
#include "app/buttons.h"
#include "app/list_gestures.h"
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

// The two shades of a sunken 1-pixel border around `background`, as Tk computes them: the dark one
// on the top and left edges, the light one on the bottom and right. A style sheet's "inset" draws
// its top and left edges in the border colour itself, so on a border of the background's colour
// they vanish.
struct SunkenEdges
{
    QColor dark;
    QColor light;
};

SunkenEdges sunken_edges(const QColor& background)
{
    constexpr int max = 65535;
    const QRgba64 bg = background.rgba64();
    const int channels[3] = {bg.red(), bg.green(), bg.blue()};
    const auto [r, g, b] = channels;
    int dark[3];
    int light[3];
    // On a very dark background the dark shade would not show; it is lighter there instead.
    const bool very_dark = 0.5 * r * r + 1.0 * g * g + 0.28 * b * b < 0.05 * max * max;
    for (int i = 0; i < 3; ++i) {
        const int c = channels[i];
        dark[i] = very_dark ? (max + 3 * c) / 4 : 60 * c / 100;
        light[i] =
            g > 0.95 * max ? 90 * c / 100 : std::max(std::min(14 * c / 10, max), (max + c) / 2);
    }
    const auto colour = [](const int* c) {
        return QColor::fromRgba64(static_cast<quint16>(c[0]), static_cast<quint16>(c[1]),
                                  static_cast<quint16>(c[2]));
    };
    return {colour(dark), colour(light)};
}

// Paints the selected entry in one flat colour and underlines the keyboard's current entry while
// the list has the focus, as a list box does. Left to the style, the current entry gets a
// gradient with edge lines that looks like a second, different selection.
class ListBoxLines : public QStyledItemDelegate
{
public:
    ListBoxLines(const QColor& selection, QObject* parent)
        : QStyledItemDelegate(parent), selection(selection)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain(option);
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, selection);
            plain.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
        }
        QStyledItemDelegate::paint(painter, plain, index);
        if (option.state & QStyle::State_HasFocus) {
            underline_text(painter, plain, index);
        }
    }

private:
    void underline_text(QPainter* painter, QStyleOptionViewItem option,
                        const QModelIndex& index) const
    {
        initStyleOption(&option, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
        const QFontMetrics metrics(option.font);
        // The text's own left margin inside its rectangle, as the style lays it out.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const int width = std::min(metrics.horizontalAdvance(option.text), text.width() - margin);
        const int baseline = text.top() + (text.height() - metrics.height()) / 2 + metrics.ascent();
        painter->save();
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawLine(text.left() + margin, baseline + 1, text.left() + margin + width - 1,
                          baseline + 1);
        painter->restore();
    }

    QColor selection;
};

QPushButton* themed_button(QFrame* row, const char* object_name, const QString& text)
{
    auto* button = with_style(new ThemedButton(text, row), "TButton");
    button->setObjectName(object_name);
    row->layout()->addWidget(button);
    return button;
}

} // namespace

ReassemblyApp::ReassemblyApp(QWidget* root, Dialogs& dialogs)
    : root(root), dialogs_beside_busy_work(dialogs, busy, root), dialogs(dialogs_beside_busy_work)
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
    // Entries show their whole text, cut off at the edge where too long, as a list box does.
    file_list->setTextElideMode(Qt::ElideNone);
    file_list->setItemDelegate(new ListBoxLines(QColor("#007aff"), file_list));
    // A style sheet border has no focus ring, unlike the style's own frame.
    const SunkenEdges edges = sunken_edges(QColor(listbox_bg));
    file_list->setStyleSheet(
        QString("QListWidget { background-color: %1; color: %2;"
                " selection-background-color: #007aff;"
                " border-width: 1px; border-style: solid; border-color: %3 %4 %4 %3; }")
            .arg(listbox_bg, listbox_fg, edges.dark.name(), edges.light.name()));
    stack(column, file_list, 5, 5, 1);
    new ListGestures(
        file_list, [this] { run_guarded("DELETE", [this] { remove_selected(); }); },
        [this](const QStringList& paths) {
            run_guarded("DROP", [this, &paths] { add_dropped(paths); });
        });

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

    btn_merge = new PlainButton("MERGE INTO MASTER DOCUMENT", main_frame);
    btn_merge->setObjectName("btn_merge");
    btn_merge->setFont(scaled_font({"Arial", 10, true}));
    // Flat in every state. With the focus the style would draw its own focus frame, a gradient
    // over the whole button ("outline: none" turns that off); a thin dotted ring shows it instead.
    btn_merge->setStyleSheet(
        "QPushButton { background-color: #28a745; color: white; border: none; outline: none; }"
        " QPushButton:focus { border: 1px dotted white; }");
    // Two lines of its own text high.
    btn_merge->setFixedHeight(2 * QFontMetrics(btn_merge->font()).lineSpacing());
    stack(column, btn_merge, 15, 15);
    bind(root, btn_merge, [this] {
        const BusyCursor::Scope working(busy);
        merge_files();
    });
}

} // namespace quirebind
