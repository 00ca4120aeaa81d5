// The rooms that answer the rule table's rows (output/reference_rules.h): one place says which
// operation each row asks, for the walk over trees and the walk over bytes alike.
#include "merge/carry/rules.h"

#include "merge/carry/comments.h"
#include "merge/carry/ids.h"
#include "merge/carry/lists.h"
#include "merge/carry/marks.h"
#include "merge/carry/notes.h"
#include "merge/carry/parts.h"
#include "merge/carry/styles.h"
#include "merge/output/output_document.h"

#include <cstdlib>

namespace quirebind {

// Cases that return hand back the room's answer as it is, and cases that break are tested for
// emptiness at the end. The two bookmark cases pass `found` on, so the room itself can say that
// there is no such bookmark.
std::string ask(CarryCommon& c, const Rule& rule, const std::string& value, const Subject& subject,
                const CarryContext& context, bool& found)
{
    // Set before the switch, because cases that return early, such as the one for lists, do not
    // touch it again.
    found = true;
    std::string answer;
    switch (rule.ask) {
    case Ask::nothing:
        return value;
    case Ask::style:
        answer = c.styles.style(value, rule.argument);
        break;
    case Ask::num:
        return c.lists.num(value);
    case Ask::note:
        answer = c.notes.note(rule.argument[0] == 'f', value);
        break;
    case Ask::comment:
        answer = c.comments.comment(value);
        break;
    case Ask::bookmark_id:
        return c.marks.bookmark_id(value, subject.name, subject.in_body, found);
    case Ask::bookmark:
        return c.marks.bookmark(value, subject.in_body, found);
    case Ask::annotation:
        return c.ids.annotation(rule.key == Key::element ? std::string(subject.local)
                                                         : range_name(subject.local),
                                value);
    case Ask::anchor:
        return c.marks.anchor(value);
    case Ask::field:
        return c.marks.field(value);
    case Ask::drawing: {
        char* end = nullptr;
        const unsigned long long old = std::strtoull(value.c_str(), &end, 10);
        // strtoull stops at the first character it cannot use, so "12" passes and "12a" does not.
        // The empty string needs its own test, since there too the end pointer rests on the
        // terminator. A value that fails is claimed as 0.
        const bool number = end != nullptr && *end == '\0' && !value.empty();
        return std::to_string(c.out.ids().claim_drawing(number ? old : 0));
    }
    case Ask::part:
        answer = c.parts.relationship(context, value);
        break;
    case Ask::para:
        return c.ids.para(value);
    case Ask::text:
        return c.ids.text(value);
    }
    // For styles, notes, comments and parts, an empty answer means that the room has no such
    // thing.
    found = !answer.empty();
    return answer;
}

} // namespace quirebind
