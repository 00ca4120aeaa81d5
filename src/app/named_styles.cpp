/*
 * Stores partial style settings by dotted name, fills their gaps from the more general names, and
 * turns the result into a Qt style sheet. configure() merges into the stored entries, lookup()
 * resolves one name, and style_sheet() calls lookup() for each stored name. Widgets are matched by
 * the property that with_style() sets. use_theme() works apart from this, setting the style and
 * palette of the whole application.
 */
#include "app/named_styles.h"

#include <cmath>

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include <quirebind/error.h>

namespace quirebind {

namespace {

// Rounds to the nearest whole pixel, halves upwards for positive sizes: 10.25 points give 20.5,
// drawn as 21.
int font_pixels(double points) { return static_cast<int>(std::lround(points * pixels_per_point)); }

// The light greys of Tk's clam theme, on Fusion's shapes.
QPalette clam_palette()
{
    const QColor frame("#dcdad5");
    QPalette palette(frame, frame);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor("#eeebe7"));
    palette.setColor(QPalette::Mid, QColor("#bab5ab"));
    palette.setColor(QPalette::Dark, QColor("#9e9a91"));
    palette.setColor(QPalette::Highlight, QColor("#4a6984"));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // The calls above name no colour group and so set the disabled colours too; this loop must
    // come after them, or disabled text would turn black again.
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        palette.setColor(QPalette::Disabled, role, QColor("#999999"));
    }
    return palette;
}

} // namespace

QFont scaled_font(const FontSpec& spec)
{
    QFont font(spec.family);
    font.setPixelSize(font_pixels(spec.points));
    font.setBold(spec.bold);
    return font;
}

void NamedStyles::configure(const QString& name, const StyleSettings& settings)
{
    // Creates the entry if the name is new, so even empty settings give the name a rule in
    // style_sheet().
    StyleSettings& style = styles[name];
    if (settings.background) {
        style.background = settings.background;
    }
    if (settings.foreground) {
        style.foreground = settings.foreground;
    }
    if (settings.font) {
        style.font = settings.font;
    }
    if (settings.padding) {
        style.padding = settings.padding;
    }
}

StyleSettings NamedStyles::lookup(const QString& name) const
{
    StyleSettings resolved;
    // "Header.TLabel", then "TLabel": the first one to set a setting wins.
    for (QString at = name; !at.isEmpty();) {
        if (const auto found = styles.find(at); found != styles.end()) {
            const StyleSettings& style = found->second;
            if (!resolved.background) {
                resolved.background = style.background;
            }
            if (!resolved.foreground) {
                resolved.foreground = style.foreground;
            }
            if (!resolved.font) {
                resolved.font = style.font;
            }
            if (!resolved.padding) {
                resolved.padding = style.padding;
            }
        }
        // For "Header.TLabel" the dot is at 6, so the next name is mid(7), "TLabel". That has no
        // dot, so the name becomes empty and the loop ends.
        const qsizetype dot = at.indexOf('.');
        at = dot < 0 ? QString() : at.mid(dot + 1);
    }
    return resolved;
}

QString NamedStyles::style_sheet() const
{
    QString sheet;
    for (const auto& entry : styles) {
        const QString& name = entry.first;
        // The selector below matches the whole property value, so the rule for "TLabel" does not
        // reach a "Header.TLabel" widget. Each rule therefore carries its inherited settings as
        // well.
        const StyleSettings style = lookup(name);
        QString rule = QString("*[%1=\"%2\"] {").arg(QLatin1String(style_property), name);
        if (style.background) {
            rule += " background-color: " + *style.background + ";";
        }
        if (style.foreground) {
            rule += " color: " + *style.foreground + ";";
        }
        if (style.font) {
            rule += QString(" font: %1 %2px \"%3\";")
                        .arg(style.font->bold ? "bold" : "normal")
                        .arg(font_pixels(style.font->points))
                        .arg(style.font->family);
        }
        if (style.padding) {
            rule += QString(" padding: %1px;").arg(*style.padding);
        }
        sheet += rule + " }\n";
    }
    return sheet;
}

void use_theme(QStringView name)
{
    // Checked first, so an unknown name throws with style and palette unchanged. The comparison is
    // case-sensitive.
    if (name != u"clam") {
        throw Error("unknown theme '" + name.toString().toStdString() + "'");
    }
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(clam_palette());
}

} // namespace quirebind
