/*
 * Decides whether the later document's theme differs from the master's and, where it does, turns
 * theme font and colour references in Word properties into plain values. The constructor reads
 * both packages' themes once into lookup tables and sets active_ from comparing them. After that,
 * resolve() rewrites one element in place: it looks each reference up in both tables through
 * font() or colour(), and replaces it only when the later theme has a value that the master's does
 * not give too. Callers can use is_theme_attribute() first to find the elements worth passing in.
 */
#include "merge/carry/theme_resolver.h"

#include "quoted.h"
#include "merge/carry/markup.h"
#include "merge/output/output_document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quirebind {

namespace {

const char* const drawing = "http://schemas.openxmlformats.org/drawingml/2006/main";

// A null parent gives null, so lookups can be nested without testing each level when the theme
// lacks an element.
xmlNode* child_of(xmlNode* parent, const char* local)
{
    return parent != nullptr ? first_child_element(parent, drawing, local) : nullptr;
}

void remove_w_attributes(xmlNode* element, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
            if (std::strcmp(chars(a->name), name) == 0 && a->ns != nullptr &&
                std::strcmp(chars(a->ns->href), ns::w) == 0) {
                // xmlRemoveProp frees the attribute, so the loop must stop here: going on would
                // read a->next from freed memory.
                xmlRemoveProp(a);
                break;
            }
        }
    }
}

// The colour scheme's entry a theme colour reference names (the document's colour mapping is
// taken as Word's default: text on dark 1, background on light 1).
const char* scheme_name(const std::string& reference)
{
    static const std::pair<const char*, const char*> names[] = {
        {"dark1", "dk1"},       {"text1", "dk1"},
        {"light1", "lt1"},      {"background1", "lt1"},
        {"dark2", "dk2"},       {"text2", "dk2"},
        {"light2", "lt2"},      {"background2", "lt2"},
        {"accent1", "accent1"}, {"accent2", "accent2"},
        {"accent3", "accent3"}, {"accent4", "accent4"},
        {"accent5", "accent5"}, {"accent6", "accent6"},
        {"hyperlink", "hlink"}, {"followedHyperlink", "folHlink"}};
    for (const auto& [ref, name] : names) {
        if (reference == ref) {
            return name;
        }
    }
    // An unlisted reference ends as an empty colour, which makes resolve() leave the element's
    // attributes as they were.
    return nullptr;
}

// A tint moves the colour's lightness towards white, a shade towards black, by the fraction
// the byte (hexadecimal, "00" to "FF") gives.
std::string adjusted(const std::string& rgb, const std::string& tint, const std::string& shade)
{
    // Works in hue, saturation and lightness, so that only the lightness changes. For example,
    // "FF0000" with shade "80" has lightness 0.5, which becomes about 0.251; the hue stays 0 and
    // the saturation 1, and the result is "800000".
    if (tint.empty() && shade.empty()) {
        return rgb;
    }
    const unsigned long value = std::strtoul(rgb.c_str(), nullptr, 16);
    double c[3] = {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                   (value & 0xFF) / 255.0};
    const double max = std::max({c[0], c[1], c[2]});
    const double min = std::min({c[0], c[1], c[2]});
    double h = 0;
    double s = 0;
    double l = (max + min) / 2;
    if (max > min) {
        const double d = max - min;
        s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
        if (max == c[0]) {
            // Adding 6 keeps the hue from going negative when red is the largest channel and blue
            // exceeds green.
            h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6 : 0);
        } else if (max == c[1]) {
            h = (c[2] - c[0]) / d + 2;
        } else {
            h = (c[0] - c[1]) / d + 4;
        }
        h /= 6;
    }
    // The byte is the share of the old lightness that is kept: "FF" changes nothing and "00" gives
    // white. Black with tint "80" gets lightness 1 - 128/255, which comes out as "7F7F7F". When
    // both are given, the shade scales the lightness the tint has already raised.
    if (!tint.empty()) {
        const double t = std::strtoul(tint.c_str(), nullptr, 16) / 255.0;
        l = l * t + (1 - t);
    }
    if (!shade.empty()) {
        l *= std::strtoul(shade.c_str(), nullptr, 16) / 255.0;
    }
    // Gives one channel from its position on the colour circle. The caller's offsets of a third
    // can leave the range 0 to 1 by less than one turn, so a single wrap is enough.
    const auto hue = [](double p, double q, double t) {
        t = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
        if (t < 1.0 / 6) {
            return p + (q - p) * 6 * t;
        }
        if (t < 0.5) {
            return q;
        }
        if (t < 2.0 / 3) {
            return p + (q - p) * (2.0 / 3 - t) * 6;
        }
        return p;
    };
    double out[3] = {l, l, l};
    // A grey has no saturation, so its three channels simply equal the lightness.
    if (s > 0) {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        out[0] = hue(p, q, h + 1.0 / 3);
        out[1] = hue(p, q, h);
        out[2] = hue(p, q, h - 1.0 / 3);
    }
    // Six digits and the terminating null fit because clamping holds each channel to at most FF.
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X",
                  static_cast<unsigned>(std::lround(std::clamp(out[0], 0.0, 1.0) * 255)),
                  static_cast<unsigned>(std::lround(std::clamp(out[1], 0.0, 1.0) * 255)),
                  static_cast<unsigned>(std::lround(std::clamp(out[2], 0.0, 1.0) * 255)));
    return text;
}

} // namespace

ThemeResolver::ThemeResolver(const Package& later, const Package& master)
    : later_(read(later)), master_(read(master))
{
    // A later document without a theme leaves the resolver inactive. If only the master lacks one,
    // it is active, since the output then has nothing to look the references up in.
    active_ = later_.present && (!master_.present || later_.fonts != master_.fonts ||
                                 later_.colours != master_.colours);
}

ThemeResolver::Theme ThemeResolver::read(const Package& package)
{
    Theme theme;
    const std::string part = package.main_related_part(reltype::theme);
    if (part.empty()) {
        return theme;
    }
    XmlDocPtr doc;
    try {
        doc = package.read_xml_part(part);
    } catch (const Error&) {
        return theme; // a damaged theme is one the word processor cannot use either
    }
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr || !is_element(root, drawing, "theme")) {
        return theme;
    }
    // Set before the contents are read: a theme with no colours or fonts still counts as present.
    theme.present = true;
    xmlNode* elements = child_of(root, "themeElements");
    for (xmlNode* c = first_element(child_of(elements, "clrScheme")); c != nullptr;
         c = next_element(c)) {
        if (xmlNode* rgb = child_of(c, "srgbClr")) {
            theme.colours[chars(c->name)] = attribute_text(rgb, nullptr, "val");
        } else if (xmlNode* system = child_of(c, "sysClr")) {
            // A system colour has no fixed value of its own, so the last one recorded in the file
            // is used. An entry of another kind is not stored, and references to it stay
            // unresolved.
            theme.colours[chars(c->name)] = attribute_text(system, nullptr, "lastClr");
        }
    }
    xmlNode* fonts = child_of(elements, "fontScheme");
    for (const char* which : {"major", "minor"}) {
        xmlNode* set = child_of(fonts, (std::string(which) + "Font").c_str());
        const std::string latin = attribute_text(child_of(set, "latin"), nullptr, "typeface");
        // The keys are spelled as the references are, such as "minorHAnsi", because font() looks a
        // reference up unchanged. One latin typeface serves both the Ascii and HAnsi keys.
        theme.fonts[std::string(which) + "Ascii"] = latin;
        theme.fonts[std::string(which) + "HAnsi"] = latin;
        theme.fonts[std::string(which) + "EastAsia"] =
            attribute_text(child_of(set, "ea"), nullptr, "typeface");
        theme.fonts[std::string(which) + "Bidi"] =
            attribute_text(child_of(set, "cs"), nullptr, "typeface");
    }
    return theme;
}

std::string ThemeResolver::font(const Theme& theme, const std::string& reference)
{
    const auto found = theme.fonts.find(reference);
    return found != theme.fonts.end() ? found->second : std::string();
}

std::string ThemeResolver::colour(const Theme& theme, const std::string& reference,
                                  const std::string& tint, const std::string& shade)
{
    const char* name = scheme_name(reference);
    const auto found = name != nullptr ? theme.colours.find(name) : theme.colours.end();
    // adjusted() expects six digits; the length test also turns away an empty value left by a
    // missing attribute.
    if (found == theme.colours.end() || found->second.size() != 6) {
        return {};
    }
    return adjusted(found->second, tint, shade);
}

// Must cover the attributes resolve() handles, because Styles::later_look skips a property in
// which none of these is found. Tint and shade are left out, as they only matter beside a theme
// colour.
bool ThemeResolver::is_theme_attribute(std::string_view local)
{
    return local == "asciiTheme" || local == "hAnsiTheme" || local == "eastAsiaTheme" ||
           local == "cstheme" || local == "themeColor" || local == "themeFill";
}

// The property must be an element node, since its attribute list is read directly. Returns true
// only if something was rewritten.
bool ThemeResolver::resolve(xmlNode* property) const
{
    if (!active_ || property->properties == nullptr) {
        return false;
    }
    bool changed = false;
    if (is_w(property, "rFonts")) {
        static const std::pair<const char*, const char*> slots[] = {{"asciiTheme", "ascii"},
                                                                    {"hAnsiTheme", "hAnsi"},
                                                                    {"eastAsiaTheme", "eastAsia"},
                                                                    {"cstheme", "cs"}};
        for (const auto& [by_theme, by_name] : slots) {
            const std::string reference = attribute_text(property, ns::w, by_theme);
            if (reference.empty()) {
                continue;
            }
            const std::string ours = font(later_, reference);
            // An empty typeface gives nothing to write, and a font both themes share can stay a
            // reference.
            if (ours.empty() || (master_.present && ours == font(master_, reference))) {
                continue;
            }
            set_w_attribute(property, by_name, ours);
            // Word prefers the theme attribute to the named font beside it, so the font just
            // written would be ignored if the reference stayed.
            remove_w_attributes(property, {by_theme});
            changed = true;
        }
        return changed;
    }
    struct ColourSlot
    {
        const char* theme;
        const char* tint;
        const char* shade;
        const char* value;
    };
    // On a color element the value sits in val; elsewhere, as on shading or borders, val means
    // something else and the colour is in color. Shading can use both rows, so each is handled
    // independently.
    const ColourSlot slots[] = {
        {"themeColor", "themeTint", "themeShade", is_w(property, "color") ? "val" : "color"},
        {"themeFill", "themeFillTint", "themeFillShade", "fill"}};
    for (const ColourSlot& slot : slots) {
        const std::string reference = attribute_text(property, ns::w, slot.theme);
        if (reference.empty()) {
            continue;
        }
        const std::string tint = attribute_text(property, ns::w, slot.tint);
        const std::string shade = attribute_text(property, ns::w, slot.shade);
        const std::string ours = colour(later_, reference, tint, shade);
        // The colours are compared after tint and shade, so what counts is the final colour, not
        // the scheme entry.
        if (ours.empty() || (master_.present && ours == colour(master_, reference, tint, shade))) {
            continue;
        }
        set_w_attribute(property, slot.value, ours);
        // Tint and shade are already worked into the written value, so they go together with the
        // reference.
        remove_w_attributes(property, {slot.theme, slot.tint, slot.shade});
        changed = true;
    }
    return changed;
}

} // namespace quirebind
