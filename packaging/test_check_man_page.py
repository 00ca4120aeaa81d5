#!/usr/bin/env python3
"""Cases for check_man_page.py: a page and a help that agree pass, and each kind of drift fails."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_man_page  # noqa: E402

HELP = """usage: tool -o OUT [--folder DIR | FILE]...
  -o, --output OUT   write to OUT
  --folder DIR       add DIR
  -h, --help         show this help
"""

PAGE = r""".\" comment naming --not-an-option, which is ignored
.TH TOOL 1
.SH SYNOPSIS
.B tool
.B \-o
.I OUT
.RB [ \-\-folder
.IR DIR ]
.SH OPTIONS
.TP
.BR \-o ", " \-\-output " \fIOUT\fR"
Write to OUT; a set-up word is no option.
.TP
.BI \-\-folder " DIR"
Add DIR.
.TP
.BR \-h ", " \-\-help
Help.
"""


def knows(*options):
    return lambda option: option in options


class ProblemsTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what, help, page, options the program takes, problems expected, notes expected)
            ("agree", HELP, PAGE, knows(), 0, 0),
            ("help gains an option the page lacks",
             HELP + "  --list             print the list\n", PAGE, knows(), 1, 0),
            ("page entry for an option nobody knows",
             HELP, PAGE + ".TP\n.B \\-\\-frobnicate\nDo it.\n", knows(), 1, 0),
            ("page example with an unknown option",
             HELP, PAGE + ".SH EXAMPLES\ntool \\-\\-quiet \\-o a.docx\n", knows(), 1, 0),
            ("option only in the synopsis, not under OPTIONS",
             HELP + "  --list             print the list\n",
             PAGE.replace(".SH OPTIONS", ".RB [ \\-\\-list ]\n.SH OPTIONS"), knows(), 1, 0),
            ("page alias the help leaves out but the program takes",
             HELP.replace("-h, --help", "--help    "), PAGE, knows("-h"), 0, 1),
            ("page alias the help leaves out and the program refuses",
             HELP.replace("-h, --help", "--help    "), PAGE, knows(), 1, 0),
            ("help without options", "usage: tool FILE\n", PAGE, knows(), 1, 0),
        ]
        for what, help_text, page, accepts, want_problems, want_notes in cases:
            with self.subTest(what):
                found, notes = check_man_page.problems(help_text, page, accepts)
                self.assertEqual(len(found), want_problems, found)
                self.assertEqual(len(notes), want_notes, notes)

    def test_font_escapes_and_hyphens(self):
        self.assertEqual(check_man_page.man_entry_options(PAGE),
                         {"-o", "--output", "--folder", "-h", "--help"})


if __name__ == "__main__":
    unittest.main()
