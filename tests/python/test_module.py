"""The Python module: inputs as paths, bytes and dicts, recipes, progress, errors, threads."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import warnings
import zipfile
from io import BytesIO

import pytest

import quirebind

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def docx(*paragraphs):
    """A minimal document whose body holds one paragraph per text."""
    body = "".join(f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>" for text in paragraphs)
    out = BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(
            "[Content_Types].xml",
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" '
            'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/word/document.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
            "</Types>",
        )
        z.writestr(
            "_rels/.rels",
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
            '2006/relationships/officeDocument" Target="word/document.xml"/>'
            "</Relationships>",
        )
        z.writestr(
            "word/document.xml",
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}">'
            f'<w:body>{body}<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:body>'
            "</w:document>",
        )
    return out.getvalue()


def body_of(package):
    """The main part of a document given as bytes or a path."""
    source = BytesIO(package) if isinstance(package, bytes) else package
    with zipfile.ZipFile(source) as z:
        return z.read("word/document.xml").decode()


def texts(package):
    return re.findall(r"<w:t(?: [^>]*)?>([^<]*)</w:t>", body_of(package))


@pytest.fixture
def files(tmp_path):
    """Three documents on disk: the master and two chapters."""
    paths = []
    for name, text in [("master", "Master"), ("ch1", "One"), ("ch2", "Two")]:
        path = tmp_path / f"{name}.docx"
        path.write_bytes(docx(text))
        paths.append(path)
    return paths


def test_paths_as_str_and_pathlike(files, tmp_path):
    out = tmp_path / "out.docx"
    assert quirebind.merge([str(files[0]), files[1], files[2]], out) is None
    assert texts(out) == ["Master", "One", "Two"]
    # The same with the output named by a str, replacing the file there.
    quirebind.merge([files[2], files[0]], str(out))
    assert texts(out) == ["Two", "Master"]


def test_bytes_in_and_out(files):
    data = quirebind.merge([docx("From memory"), files[1], bytearray(docx("Copied"))])
    assert isinstance(data, bytes)
    assert texts(data) == ["From memory", "One", "Copied"]


def test_settings_for_every_document_and_per_document_dicts(files):
    data = quirebind.merge(
        [
            files[0],
            {"path": files[1], "start": "odd-page", "page_numbers": "restart"},
            {"data": docx("Appendix"), "start": "new-page", "restart_at": 5},
            files[2],
        ],
        start="even-page",
        update_fields=True,
    )
    body = body_of(data)
    assert texts(data) == ["Master", "One", "Appendix", "Two"]
    # Each later document's start as its section break says it, in order.
    assert re.findall(r'<w:type w:val="(\w+)"/>', body) == ["oddPage", "nextPage", "evenPage"]
    assert re.findall(r'<w:pgNumType w:start="(\d+)"/>', body) == ["1", "5"]
    with zipfile.ZipFile(BytesIO(data)) as z:
        assert "updateFields" in z.read("word/settings.xml").decode()


def test_a_dict_puts_a_document_into_a_slot(files):
    master = docx("Contract", "{{clause_7}}", "Signatures")
    data = quirebind.merge([master, {"path": files[1], "into": "clause_7"}, files[2]])
    assert texts(data) == ["Contract", "One", "Signatures", "Two"]


def test_a_recipe(files, tmp_path):
    recipe = tmp_path / "book.yaml"
    recipe.write_text(
        "output: book.docx\n"
        "documents:\n"
        "  - master.docx\n"
        "  - path: ch2.docx\n"
        "    start: new-page\n"
        "  - ch1.docx\n"
    )
    written = quirebind.merge_recipe(recipe)
    assert written == str(tmp_path / "book.docx")
    assert texts(tmp_path / "book.docx") == ["Master", "Two", "One"]
    # Another output wins over the recipe's.
    other = tmp_path / "other.docx"
    assert quirebind.merge_recipe(str(recipe), other) == str(other)
    assert texts(other) == ["Master", "Two", "One"]


def test_a_bad_recipe_names_its_line_and_column(files, tmp_path):
    recipe = tmp_path / "book.yaml"
    recipe.write_text("documents:\n  - master.docx\n  - path: ch1.docx\n    strat: odd-page\n")
    with pytest.raises(quirebind.RecipeError) as raised:
        quirebind.merge_recipe(recipe, tmp_path / "out.docx")
    assert str(raised.value).startswith(f"{recipe}:4:5: unknown key 'strat'")
    assert (raised.value.path, raised.value.line, raised.value.column) == (str(recipe), 4, 5)
    assert isinstance(raised.value, quirebind.MergeError)
    assert not (tmp_path / "out.docx").exists()
    # A recipe that cannot be read at all has no place in it.
    with pytest.raises(quirebind.RecipeError) as raised:
        quirebind.merge_recipe(tmp_path / "none.yaml", tmp_path / "out.docx")
    assert (raised.value.path, raised.value.line, raised.value.column) == (None, None, None)


def test_folder_lists_documents_in_natural_order(tmp_path):
    for name in ["chapter 10.docx", "chapter 2.docx", "~$chapter 2.docx", "notes.txt"]:
        (tmp_path / name).write_bytes(docx(name))
    assert quirebind.folder(tmp_path) == [str(tmp_path / "chapter 2.docx"),
                                          str(tmp_path / "chapter 10.docx")]
    with pytest.raises(quirebind.MergeError, match="none"):
        quirebind.folder(tmp_path / "none")


def test_a_warning_names_this_file_and_line(tmp_path):
    master = tmp_path / "master.docx"
    master.write_bytes(docx("{{one}}", "{{two}}"))
    (tmp_path / "ch.docx").write_bytes(docx("Chapter"))
    with pytest.warns(UserWarning, match=r"\{\{two\}\}") as caught:
        line = __import__("inspect").currentframe().f_lineno + 1
        quirebind.merge([master, {"path": tmp_path / "ch.docx", "into": "one"}], tmp_path / "out.docx")
    assert caught[0].filename == __file__
    assert caught[0].lineno == line


def test_a_recipe_that_nests_too_deep_is_refused_where_it_does(tmp_path):
    # yaml-cpp once took 3.5 GB for 15 MB of "[", or gave "std::bad_alloc" under a limit.
    recipe = tmp_path / "deep.yaml"
    recipe.write_text("documents: " + "[" * 900000)
    with pytest.raises(quirebind.RecipeError) as raised:
        quirebind.merge_recipe(recipe, tmp_path / "out.docx")
    assert str(raised.value) == f"{recipe}:1:27: nested more than 16 levels deep, which no recipe is"
    recipe.write_text("documents: " + "[" * (15 << 20))
    with pytest.raises(quirebind.RecipeError) as raised:
        quirebind.merge_recipe(recipe, tmp_path / "out.docx")
    assert str(raised.value) == f"cannot read the recipe '{recipe}': it is over 1 MB, which no recipe is"
    assert sorted(os.listdir(tmp_path)) == ["deep.yaml"]


def test_progress_counts_the_documents_done(files, tmp_path):
    calls = []
    quirebind.merge(files, tmp_path / "out.docx", progress=lambda done, total: calls.append((done, total)))
    assert calls == [(0, 3), (1, 3), (2, 3), (3, 3)]


class Stop(Exception):
    pass


@pytest.mark.parametrize("stop_at", [0, 1, 3])
def test_a_raising_progress_callback_stops_the_merge(files, tmp_path, stop_at):
    out = tmp_path / "out.docx"
    out.write_bytes(b"what was there")

    def progress(done, total):
        if done == stop_at:
            raise Stop(f"stopped at {done} of {total}")

    with pytest.raises(Stop, match=f"stopped at {stop_at} of 3"):
        quirebind.merge(files, out, progress=progress)
    assert out.read_bytes() == b"what was there"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        [f.name for f in files] + ["out.docx"]
    )
    with pytest.raises(Stop):
        quirebind.merge(files, progress=progress)


def command_message(*args):
    """What quirebind-merge prints for a failed merge, after "quirebind-merge: "."""
    result = subprocess.run(
        [os.environ["QUIREBIND_MERGE"], *map(str, args)], capture_output=True, text=True
    )
    assert result.returncode == 1, result.stderr
    prefix = "quirebind-merge: "
    assert result.stderr.startswith(prefix)
    return result.stderr[len(prefix):].rstrip("\n")


@pytest.mark.skipif("QUIREBIND_MERGE" not in os.environ, reason="the command is not built")
@pytest.mark.parametrize(
    "case, expected",
    [
        ("missing", "cannot open '{missing}': the file does not exist"),
        ("pdf", "cannot open '{pdf}': it is a PDF file, not a Word document"),
        (
            "no slot",
            "cannot put a document into the slot {{{{nowhere}}}}: '{master}' has no paragraph "
            "reading {{{{nowhere}}}}",
        ),
        ("no folder", "cannot write '{blocked}': the folder '{nofolder}' does not exist"),
    ],
)
def test_errors_carry_the_commands_message(files, tmp_path, case, expected):
    names = {
        "missing": tmp_path / "missing.docx",
        "pdf": tmp_path / "paper.pdf.docx",
        "nofolder": tmp_path / "no-such-folder",
        "blocked": tmp_path / "no-such-folder" / "out.docx",
        "master": files[0],
    }
    names["pdf"].write_bytes(b"%PDF-1.4 not a document")
    out = tmp_path / "out.docx"
    if case == "no slot":
        recipe = tmp_path / "slot.yaml"
        recipe.write_text(
            f"documents:\n  - {files[0].name}\n  - path: {files[1].name}\n    into: nowhere\n"
        )
        with pytest.raises(quirebind.MergeError) as raised:
            quirebind.merge([files[0], {"path": files[1], "into": "nowhere"}], out)
        assert str(raised.value) == command_message("--recipe", recipe, "-o", out)
    else:
        inputs = {
            "missing": [files[0], names["missing"]],
            "pdf": [files[0], names["pdf"]],
            "no folder": files[:2],
        }[case]
        target = names["blocked"] if case == "no folder" else out
        with pytest.raises(quirebind.MergeError) as raised:
            quirebind.merge(inputs, target)
        assert str(raised.value) == command_message("-o", target, *inputs)
    assert expected.format(**names) in str(raised.value)
    assert not out.exists()


def test_a_bytes_input_is_named_by_its_place(files):
    with pytest.raises(quirebind.MergeError, match=r"^cannot open 'inputs\[1\]': the file is empty$"):
        quirebind.merge([files[0], b""])


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda f: quirebind.merge(f[0]), TypeError, "inputs must be a list"),
        (lambda f: quirebind.merge([f[0]]), ValueError, "inputs must list at least 2"),
        (lambda f: quirebind.merge([f[0], 7]), TypeError, r"inputs\[1\] must be a path, bytes or a dict, not int"),
        (lambda f: quirebind.merge([f[0], {"path": f[1], "strat": "x"}]), ValueError, r"inputs\[1\]: unknown key 'strat'"),
        (lambda f: quirebind.merge([f[0], {"start": "odd-page"}]), ValueError, r"inputs\[1\] needs either 'path' or 'data'"),
        (lambda f: quirebind.merge([f[0], {"path": f[1], "data": b""}]), ValueError, r"inputs\[1\] needs either"),
        (lambda f: quirebind.merge([f[0], {"path": 3}]), TypeError, r"inputs\[1\]\['path'\] must be a str or os.PathLike"),
        (lambda f: quirebind.merge([f[0], {"path": f[1], "keep_sections": "yes"}]), TypeError, r"inputs\[1\]\['keep_sections'\] must be True or False"),
        (lambda f: quirebind.merge([f[0], {"path": f[1], "restart_at": -1}]), ValueError, r"inputs\[1\]\['restart_at'\] is a page number"),
        (lambda f: quirebind.merge([f[0], {"path": f[1], "page_numbers": "continue", "restart_at": 3}]), ValueError, "do not go together"),
        (lambda f: quirebind.merge(f, start="odd"), ValueError, "start: unknown start 'odd'"),
        (lambda f: quirebind.merge(f, page_numbers="again"), ValueError, "page_numbers: unknown page_numbers 'again'"),
        (lambda f: quirebind.merge(f, update_fields=1), TypeError, "update_fields must be True or False"),
        (lambda f: quirebind.merge(f, output=5), TypeError, "output must be a str, os.PathLike or None"),
        (lambda f: quirebind.merge([f[0], str(f[1]) + "\0.txt"]), ValueError, "holds a NUL character"),
        (lambda f: quirebind.merge(f, str(f[0]) + "\0x"), ValueError, "holds a NUL character"),
        (lambda f: quirebind.merge(f, "book.pdf"), ValueError, r"output: the output 'book.pdf' ends in .pdf, but the merge writes only .docx documents"),
        (lambda f: quirebind.merge(f, restart_at=2**70), ValueError, r"restart_at is a page number \(0 or more\)"),
        (lambda f: quirebind.merge(f, page_number_format="arabic"), ValueError, "page_number_format: unknown page_number_format 'arabic'"),
        (lambda f: quirebind.merge([f[0], {"path": f[1], "into": "{{x}}"}]), ValueError, r"inputs\[1\]\['into'\] '\{\{x\}\}' is not a slot's name"),
        (lambda f: quirebind.merge(f, ""), ValueError, "output is an empty path"),
        (lambda f: quirebind.merge(f, progress=3), TypeError, "progress must be callable"),
        (lambda f: quirebind.merge(f, keep_sectoins=True), TypeError, "keep_sectoins"),
        (lambda f: quirebind.merge_recipe(None), TypeError, "path must be a str or os.PathLike"),
    ],
)
def test_bad_arguments_are_named(files, call, error, message):
    with pytest.raises(error, match=message):
        call(files)


@pytest.mark.parametrize(
    "case",
    ["the master", "a later document by another path", "a hard link", "a symbolic link",
     "the recipe", "the recipe, replace_input given"],
)
def test_an_output_that_is_an_input_is_refused(files, tmp_path, case):
    """The command's rule: an output that is one of the files read is refused (ValueError),
    nothing is written, and the file is untouched; replace_input allows a document, never the
    recipe."""
    master = files[0]
    recipe = tmp_path / "book.yaml"
    recipe.write_text("documents: [master.docx, ch1.docx]\n")
    target, named, which, call = {
        "the master": (master, master, "the master", "merge"),
        "a later document by another path": (
            tmp_path / "sub" / ".." / "ch1.docx", files[1], "document 2,", "merge"),
        "a hard link": (tmp_path / "hard.docx", master, "the master", "merge"),
        "a symbolic link": (tmp_path / "link.docx", files[1], "document 2,", "merge"),
        "the recipe": (recipe, recipe, "the recipe", "recipe"),
        "the recipe, replace_input given": (recipe, recipe, "the recipe", "recipe"),
    }[case]
    (tmp_path / "sub").mkdir()
    os.link(master, tmp_path / "hard.docx")
    os.symlink(files[1], tmp_path / "link.docx")
    before = {p: p.read_bytes() for p in (master, files[1], recipe)}
    if call == "merge":
        with pytest.raises(ValueError) as raised:
            quirebind.merge(files[:2], target)
        assert str(raised.value) == (
            f"cannot write '{target}': it is {which} '{named}', which the merge reads "
            "(replace_input=True replaces it)")
    else:
        with pytest.raises(ValueError) as raised:
            quirebind.merge_recipe(recipe, target, replace_input=case.endswith("given"))
        assert str(raised.value) == (
            f"cannot write '{target}': it is the recipe '{recipe}', which the merge reads")
    assert {p: p.read_bytes() for p in before} == before
    assert not [p.name for p in tmp_path.iterdir() if p.name.startswith(".quirebind")]


def test_replace_input_replaces_the_master(files, tmp_path):
    master = files[0]
    quirebind.merge(files, master, replace_input=True)
    assert texts(master) == ["Master", "One", "Two"]
    with pytest.raises(TypeError, match="replace_input must be True or False"):
        quirebind.merge(files, tmp_path / "x.docx", replace_input="yes")


def test_a_recipe_folder_holding_the_output_and_an_empty_folder(files, tmp_path):
    """A folder entry never merges the output it holds; an empty one is told as a warning."""
    chapters = tmp_path / "chapters"
    chapters.mkdir()
    (chapters / "c1.docx").write_bytes(docx("C1"))
    (tmp_path / "empty").mkdir()
    recipe = tmp_path / "book.yaml"
    recipe.write_text(
        "output: chapters/Book.docx\n"
        "documents: [master.docx, chapters, {path: empty, into: later}]\n")
    (tmp_path / "master.docx").write_bytes(docx("Master", "{{later}}"))
    for run in range(2):
        with pytest.warns(UserWarning) as told:
            quirebind.merge_recipe(recipe)
        assert texts(chapters / "Book.docx") == ["Master", "{{later}}", "C1"]
        messages = [str(w.message) for w in told]
        expected = [
            f"the folder '{tmp_path / 'empty'}' holds no .docx documents: it adds nothing to "
            "the merge",
            f"the slot {{{{later}}}} of '{tmp_path / 'master.docx'}' is left as it is: no "
            "document goes into it",
        ]
        if run == 1:
            expected.insert(0, f"'{chapters / 'Book.docx'}' is the output, so it is not merged "
                               f"as a document of the folder '{chapters}'")
        assert messages == expected


def test_two_threads_merge_at_once(files, tmp_path):
    # Both merges wait for each other between their first and second documents, so they are
    # under way at the same time; each must still give its own document.
    meet = threading.Barrier(2, timeout=60)
    results = {}
    errors = []

    def run(name, inputs):
        def progress(done, total):
            if done == 1:
                meet.wait()

        try:
            results[name] = quirebind.merge(inputs, progress=progress)
        except BaseException as e:  # reported below, in the test's thread
            errors.append(e)

    threads = [
        threading.Thread(target=run, args=("a", [files[0], files[1], docx("A")])),
        threading.Thread(target=run, args=("b", [files[2], docx("B"), files[0]])),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not errors
    assert texts(results["a"]) == ["Master", "One", "A"]
    assert texts(results["b"]) == ["Two", "B", "Master"]


def test_docstrings_and_type_hints_ship_with_the_module():
    assert "progress(done, total)" in quirebind.merge.__doc__
    assert "recipe" in quirebind.merge_recipe.__doc__
    stub = pathlib.Path(quirebind.__file__).with_name("quirebind.pyi")
    assert "def merge_recipe(" in stub.read_text()
    assert quirebind.__version__


# A master with two slots of which only one is named: the merge notes the other, a warning.
SLOT_LEFT = "the slot {{b}} of 'inputs[0]' is left as it is: no document goes into it"


def slot_inputs(files):
    return [docx("Contract", "{{a}}", "{{b}}"), {"path": files[1], "into": "a"}]


def run_child(script, *args):
    """Runs `script` in a fresh interpreter (a host of its own); returns it finished."""
    return subprocess.run(
        [sys.executable, "-c", script, *map(str, args)],
        capture_output=True,
        text=True,
        timeout=300,
    )


@pytest.mark.parametrize(
    "case",
    ["warnings as errors, to a file", "warnings as errors, to bytes", "Ctrl-C at the end",
     "warnings shown"],
)
def test_what_stops_a_merge_at_its_end_stops_it_before_anything_is_written(files, tmp_path, case):
    out = tmp_path / "out" / "merged.docx"
    out.parent.mkdir()
    out.write_bytes(b"what was there")
    shown = []

    def interrupt(message, *rest, **kwargs):
        # Ctrl-C from another thread while the output is being finished.
        shown.append(str(message))
        sender = threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT))
        sender.start()
        sender.join()

    with warnings.catch_warnings():
        if case.startswith("warnings as errors"):
            warnings.simplefilter("error")
            expected = UserWarning
        elif case == "Ctrl-C at the end":
            warnings.simplefilter("always", UserWarning)
            warnings.showwarning = interrupt
            expected = KeyboardInterrupt
        else:
            warnings.simplefilter("always", UserWarning)
            warnings.showwarning = lambda message, *rest, **kwargs: shown.append(str(message))
            expected = None
        target = None if case.endswith("to bytes") else out
        if expected is None:
            assert quirebind.merge(slot_inputs(files), target) is None
            assert shown == [SLOT_LEFT]
            assert texts(out) == ["Contract", "One", "{{b}}"]
            return
        with pytest.raises(expected) as raised:
            quirebind.merge(slot_inputs(files), target)
    if expected is UserWarning:
        assert str(raised.value) == SLOT_LEFT
    else:
        assert shown == [SLOT_LEFT]
    # Nothing written: the file there is as it was, and no temporary file is left beside it.
    assert out.read_bytes() == b"what was there"
    assert os.listdir(out.parent) == ["merged.docx"]


def test_warnings_as_errors_from_the_command_line_stop_the_merge(files, tmp_path):
    out = tmp_path / "merged.docx"
    script = (
        "import pathlib, sys, quirebind\n"
        "try:\n"
        "    quirebind.merge([{'data': pathlib.Path(sys.argv[1]).read_bytes()}, "
        "{'path': sys.argv[2], 'into': 'a'}], sys.argv[3])\n"
        "except UserWarning as e:\n"
        "    print('raised:', e)\n"
    )
    master = tmp_path / "slots.docx"
    master.write_bytes(docx("Contract", "{{a}}", "{{b}}"))
    done = subprocess.run(
        [sys.executable, "-W", "error", "-c", script, master, files[1], out],
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"raised: {SLOT_LEFT}\n"
    assert not out.exists()
    assert sorted(os.listdir(tmp_path)) == ["ch1.docx", "ch2.docx", "master.docx", "slots.docx"]


# Each merge in a thread of its own stops at its end (in its warning, the output complete in its
# temporary file) until all six are there; then the host is sent SIGTERM.
SIX_MERGES_THEN_SIGTERM = """
import os, pathlib, signal, sys, threading, warnings
import quirebind
folder, master, later = sys.argv[1:4]
warnings.simplefilter("always", UserWarning)
at_end = threading.Semaphore(0)
never = threading.Event()
def hold(*args, **kwargs):
    at_end.release()
    never.wait()
warnings.showwarning = hold
def merge(k):
    quirebind.merge([{"data": pathlib.Path(master).read_bytes()}, {"path": later, "into": "a"}],
                    os.path.join(folder, "out%d.docx" % k))
for k in range(6):
    threading.Thread(target=merge, args=(k,), daemon=True).start()
for k in range(6):
    at_end.acquire()
print(" ".join(sorted(name[:11] for name in os.listdir(folder))), flush=True)
os.kill(os.getpid(), signal.SIGTERM)
never.wait(120)
print("SIGTERM did not end the process", flush=True)
"""


def test_a_signal_removes_the_temporary_files_of_every_merge_under_way(files, tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    master = tmp_path / "slots.docx"
    master.write_bytes(docx("Contract", "{{a}}", "{{b}}"))
    done = run_child(SIX_MERGES_THEN_SIGTERM, folder, master, files[1])
    assert done.returncode == -signal.SIGTERM, done.stderr
    assert done.stdout == " ".join([".quirebind-"] * 6) + "\n"
    assert os.listdir(folder) == []


# The host sets its own SIGUSR1 handler while a merge writes in another thread; once the merge
# is over, the handler is still the host's (it was once replaced by the default action, which
# ended the host).
HANDLER_SET_DURING_A_MERGE = """
import os, pathlib, signal, sys, threading, time, warnings
import quirebind
out, master, later = sys.argv[1:4]
warnings.simplefilter("always", UserWarning)
at_end = threading.Event()
go_on = threading.Event()
def hold(*args, **kwargs):
    at_end.set()
    go_on.wait()
warnings.showwarning = hold
merge = threading.Thread(target=quirebind.merge, args=(
    [{"data": pathlib.Path(master).read_bytes()}, {"path": later, "into": "a"}], out))
merge.start()
at_end.wait()
caught = []
signal.signal(signal.SIGUSR1, lambda number, frame: caught.append(number))
go_on.set()
merge.join()
os.kill(os.getpid(), signal.SIGUSR1)
for _ in range(1000):
    if caught:
        break
    time.sleep(0.01)
print("caught", len(caught), "written", os.path.exists(out), flush=True)
"""


def test_a_handler_the_host_sets_during_a_merge_stays(files, tmp_path):
    master = tmp_path / "slots.docx"
    master.write_bytes(docx("Contract", "{{a}}", "{{b}}"))
    out = tmp_path / "merged.docx"
    done = run_child(HANDLER_SET_DURING_A_MERGE, out, master, files[1])
    assert done.returncode == 0, (done.returncode, done.stderr)
    assert done.stdout == "caught 1 written True\n"
    assert texts(out) == ["Contract", "One", "{{b}}"]
