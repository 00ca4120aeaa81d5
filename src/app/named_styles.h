#pragma once

#include <map>
#include <optional>

#include <QFont>
#include <QString>
#include <QStringView>

namespace quirebind {

// Fonts are given in points and drawn at this many pixels per point on every screen.
constexpr double pixels_per_point = 2.0;

struct FontSpec
{
    QString family;
    double points = 0;
    bool bold = false;

    bool operator==(const FontSpec&) const = default;
};

// The font drawn at `spec.points` * pixels_per_point pixels, whatever the screen's DPI.
QFont scaled_font(const FontSpec& spec);

// What a named style sets; anything left empty comes from the style it derives from.
struct StyleSettings
{
    std::optional<QString> background = {};
    std::optional<QString> foreground = {};
    std::optional<FontSpec> font = {};
    // Inner padding in pixels on every side.
    std::optional<int> padding = {};
};

// Styles configured by name, like "TLabel" or "Header.TLabel". A name's unset settings come from
// the name after its first dot, so "Header.TLabel" takes what it lacks from "TLabel".
class NamedStyles
{
public:
    // Adds to what `name` already sets, as a later setting overrides an earlier one.
    void configure(const QString& name, const StyleSettings& settings);
    StyleSettings lookup(const QString& name) const;
    // One rule per configured name, matching the widgets whose style_property holds the name.
    QString style_sheet() const;

private:
    std::map<QString, StyleSettings> styles;
};

// The dynamic property through which a widget names its style.
inline constexpr char style_property[] = "quirebindStyle";

template <class W> W* with_style(W* widget, const char* style_name)
{
    widget->setProperty(style_property, QString::fromLatin1(style_name));
    return widget;
}

// Makes `name` the application's theme. "clam" is Qt's Fusion style with a flat light-grey
// palette; no other theme is known.
void use_theme(QStringView name);

} // namespace quirebind
