/*
 * Supplies the empty header and footer parts that kept sections point to, and starts the
 * even-and-odd flag from the master's own setting. Each part is written once and its name
 * remembered for later calls.
 */
#include "merge/output/kept_sections.h"

#include "merge/output/document_settings.h"

namespace quirebind {

KeptSections::KeptSections(OutputDocument& out)
    : out_(out), even_and_odd_(setting_is_on(out.master(), "evenAndOddHeaders"))
{
}

std::string KeptSections::empty_story(bool header)
{
    std::string& part = header ? header_part_ : footer_part_;
    const char* root = header ? "hdr" : "ftr";
    // The part goes into the main part's folder: with word/document.xml as main part, the name
    // asked for is word/header_empty.xml or word/footer_empty.xml.
    if (part.empty()) {
        const std::string main = out_.main_part();
        const auto slash = main.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : main.substr(0, slash + 1);
        part = out_.unused_part_name(folder + (header ? "header" : "footer") + "_empty.xml");
        out_.writer().put(part, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                            "standalone=\"yes\"?>\r\n<w:") +
                                    root + " xmlns:w=\"" + ns::w + "\"><w:p/></w:" + root + ">");
        out_.writer().content_types().set(
            part, std::string("application/vnd.openxmlformats-officedocument.wordprocessingml.") +
                      (header ? "header" : "footer") + "+xml");
    }
    return out_.relate(out_.main_part(), header ? reltype::header : reltype::footer, part);
}

} // namespace quirebind
