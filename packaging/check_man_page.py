#!/usr/bin/env python3
"""Checks the manual page of quirebind-merge against the program's --help.

usage: check_man_page.py PROGRAM MANPAGE

Compares options, not prose: every option the help lists must have an entry in the page's
OPTIONS section, and every option the page names anywhere must be one the help lists. An option
the page names that the help does not list passes only when the program accepts it (it is an
alias the help leaves out); that is printed as a note.
"""
import re
import subprocess
import sys

# An option: one or two hyphens and a letter, not inside a word such as "set-up".
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def man_to_text(source):
    """The page's words with comments, font changes and escaped hyphens undone."""
    lines = [l for l in source.splitlines() if not l.startswith('.\\"')]
    text = "\n".join(lines)
    text = text.replace("\\-", "-")
    text = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", text)
    return text


def man_sections(source):
    """Section name -> its lines, from the man(7) .SH macros."""
    sections = {}
    current = None
    for line in man_to_text(source).splitlines():
        if line.startswith(".SH"):
            current = line[3:].strip().strip('"').upper()
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    return sections


def man_entry_options(source):
    """The options that have an entry of their own: those in the tag line after each .TP."""
    lines = man_sections(source).get("OPTIONS", [])
    found = set()
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 1 < len(lines):
            found.update(OPTION.findall(lines[i + 1]))
    return found


def man_all_options(source):
    return set(OPTION.findall(man_to_text(source)))


def help_options(help_text):
    return set(OPTION.findall(help_text))


def problems(help_text, man_source, accepts):
    """What is wrong, one line each, and the notes; accepts(option) runs the program."""
    listed = help_options(help_text)
    if not listed:
        return ["the help lists no options at all"], []
    found = []
    notes = []
    entries = man_entry_options(man_source)
    for option in sorted(listed - entries):
        found.append(f"{option} is in the help but has no entry in the page's OPTIONS")
    for option in sorted(man_all_options(man_source) - listed):
        if accepts(option):
            notes.append(f"{option} is in the page and the program takes it, but the help leaves it out")
        else:
            found.append(f"{option} is in the page but the program does not know it")
    return found, notes


def run(program, args):
    done = subprocess.run([program] + args, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def program_accepts(program):
    """An option is known unless the program answers it as it answers an invented one."""
    invented = "--no-such-option-for-this-check"
    code, out, err = run(program, [invented])
    if code == 0:
        sys.exit(f"check_man_page.py: {program} takes {invented}, so unknown options cannot be told apart")

    def accepts(option):
        c, o, e = run(program, [option])
        return (c, o, e) != (code, out.replace(invented, option), err.replace(invented, option))

    return accepts


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: check_man_page.py PROGRAM MANPAGE")
    program, page = argv[1], argv[2]
    code, help_text, err = run(program, ["--help"])
    if code != 0:
        sys.exit(f"check_man_page.py: {program} --help exited {code}: {err.strip()}")
    with open(page, encoding="utf-8") as f:
        man_source = f.read()
    found, notes = problems(help_text, man_source, program_accepts(program))
    for note in notes:
        print(f"note: {note}")
    for problem in found:
        print(f"{page}: {problem}", file=sys.stderr)
    if found:
        sys.exit(1)
    print(f"{len(help_options(help_text))} options in the help, all in {page}")


if __name__ == "__main__":
    main(sys.argv)
