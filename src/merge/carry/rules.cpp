// The rooms that answer the rule table's rows (output/reference_rules.h): one place says which
// operation each row asks, for the walk over trees and the walk over bytes alike.
#include "merge/carry/document_carrier.h"
#include "merge/carry/markup.h"

namespace quirebind {

std::string DocumentCarrier::ask(const Rule& rule, const std::string& value, const Subject& subject,
                                 const Context& context, bool& found)
{
    found = true;
    std::string answer;
    switch (rule.ask) {
    case Ask::nothing:
        return value;
    case Ask::style:
        answer = map_style(value, rule.argument);
        break;
    case Ask::num:
        return map_num(value);
    case Ask::note:
        answer = notes_.note(rule.argument[0] == 'f', value);
        break;
    case Ask::comment:
        answer = comments_.comment(value);
        break;
    case Ask::bookmark_id:
        // Word's own "last edit" mark: the output keeps the master's. (Only one directly in the
        // body stays, renamed, as a block of its own.) Its end goes with it.
        if (subject.name != nullptr ? *subject.name == "_GoBack" && !subject.in_body
                                    : marks_.dropped_bookmarks.count(value) != 0) {
            if (subject.name != nullptr) {
                marks_.dropped_bookmarks.insert(value);
            }
            found = false;
            return {};
        }
        return ids_.annotation("bookmark", value);
    case Ask::bookmark:
        if (value == "_GoBack" && !subject.in_body) {
            found = false;
            return {};
        }
        return map_bookmark_name(value);
    case Ask::annotation:
        return ids_.annotation(rule.key == Key::element ? std::string(subject.local)
                                                        : range_name(subject.local),
                               value);
    case Ask::anchor:
        return map_bookmark_name(value);
    case Ask::field:
        carry_document_properties(value);
        return rewrite_field(value);
    case Ask::drawing: {
        char* end = nullptr;
        const unsigned long long old = std::strtoull(value.c_str(), &end, 10);
        const bool number = end != nullptr && *end == '\0' && !value.empty();
        return std::to_string(out_.drawing_ids.claim(number ? old : 0));
    }
    case Ask::part:
        answer = carry_relationship(context, value);
        break;
    case Ask::para:
        return ids_.para(value);
    case Ask::text:
        return ids_.text(value);
    }
    found = !answer.empty();
    return answer;
}

} // namespace quirebind
