#pragma once

#include "merge/package/package.h"
#include "merge/xml/xml.h"

#include <map>
#include <string>
#include <string_view>

namespace quirebind {

// A later document's theme fonts and colours against the output's, which is the master's:
// formatting that names a theme font ("majorHAnsi") or colour ("accent1") takes it from the
// theme of the document it is in. Where the later document's theme gives another font or
// colour than the master's (or the master has no theme), the reference is replaced by the font's
// name or the colour's value, so that the text looks as it did in its own document.
class ThemeResolver
{
public:
    ThemeResolver(const Package& later, const Package& master);

    // Whether some reference may resolve otherwise in the output.
    bool active() const { return active_; }

    // Rewrites the theme references of a property element (w:rFonts, w:color, w:u, w:shd, a
    // border) that the output's theme would show otherwise. True when it changed anything.
    bool resolve(xmlNode* property) const;

    // Whether an attribute of that name refers to the theme.
    static bool is_theme_attribute(std::string_view local);

private:
    struct Theme
    {
        bool present = false;
        std::map<std::string, std::string> fonts;   // "majorHAnsi" -> typeface
        std::map<std::string, std::string> colours; // "accent1" -> RRGGBB
    };
    static Theme read(const Package& package);
    static std::string font(const Theme& theme, const std::string& reference);
    static std::string colour(const Theme& theme, const std::string& reference,
                              const std::string& tint, const std::string& shade);

    Theme later_;
    Theme master_;
    bool active_ = false;
};

} // namespace quirebind
