"""pallimet-host over the grammar corpus and a few files that are no grammar: its JSON lines
against the grammar files' own text read with xml.etree, its exit codes, and standard error
free of read failures and sanitizer reports. A path of bytes that are not UTF-8 comes back as
valid JSON. What is no regular file it may read (a named pipe, a device, a missing file, as
another user a file it may not read) answers false with the reason and exit status 1; a short
text is logged as no XML. Run as another user (as root, with setpriv, from a copy that user
can reach) beside a log file of the same name that root planted in a shared folder, the host
leaves that file alone and logs into a folder of its own; a log it cannot make anywhere fails
no import."""
import json
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

host, corpus = sys.argv[1], sys.argv[2]


def expected(path):
    root = ElementTree.parse(path).getroot()
    grammar = root.find("grammar")
    description = grammar.find("description")
    fields = [
        ("kMDItemVersion", root.get("version", "")),
        ("kMDItemCreator", "Quilvar"),
        ("kMDItemContentType", "application/x-quilvar-grammar"),
        ("kMDItemAuthors", [grammar.get("author")] if grammar.get("author") else None),
        ("kMDItemDescription", description.text if description is not None else None),
        ("kMDItemEmailAddresses", [grammar.get("email")] if grammar.get("email") else None),
        ("kMDItemTitle", grammar.get("name")),
        ("QuilvarGrammarUTI", grammar.get("uti")),
        ("QuilvarGrammarFileExtension", grammar.get("fileextension")),
    ]
    return [(key, value) for key, value in fields if value]


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(*files, tmpdir=None, user=None, program=host, opens=None):
    """The exit code and JSON lines of program (the host) over files, its TMPDIR tmpdir (else
    a fresh folder), run as user (a pwd entry) when given; with opens (a path), strace writes
    every file the run opens there."""
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, TMPDIR=tmpdir or folder)
        env.pop("XDG_RUNTIME_DIR", None)
        command = [program, *files]
        if user:
            command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                       "--clear-groups", "--"] + command
        if opens:  # the leak check of a sanitized build does not run under ptrace
            command = ["strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat",
                       "-o", opens] + command
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        done = subprocess.run(command, capture_output=True, env=env, timeout=60)
    errors = done.stderr.decode("utf-8", "replace")
    for text in ("File read", "Sanitizer", "testXmlwriterFilename"):
        check(text not in errors, f"standard error: {errors}")
    return done.returncode, [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]


def file_in(folder, name, text, mode):
    path = os.path.join(folder, name)
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, mode)
    return path


grammars = sorted(os.path.join(corpus, name) for name in os.listdir(corpus)
                  if name.endswith(".grammar"))
code, lines = run(*grammars)
check(code == 0, f"corpus exit code {code}")
check([line["file"] for line in lines] == grammars, "one line per file, in order")
for line in lines:
    check(line["result"] is True, f"{line['file']}: result")
    check(list(line["attributes"].items()) == expected(line["file"]),
          f"{line['file']}: {line['attributes']} != {expected(line['file'])}")

with tempfile.TemporaryDirectory() as folder:
    notes = os.path.join(folder, "notes.txt")
    with open(notes, "w") as file:
        file.write("no grammar here\n")
    code, lines = run(notes, grammars[0])
    check(code == 0, f"text file exit code {code}")
    check(lines[0] == {"file": notes, "result": True, "attributes": {}}, f"text file {lines[0]}")
    short = file_in(folder, "short.grammar", "hello\n", 0o644)
    code, lines = run(short, tmpdir=folder)
    check(code == 0 and lines[0]["result"] is True, f"short text: {code} {lines}")
    with open(os.path.join(folder, "Pallimet.trc")) as file:
        log = file.read()
    check("no XML element" in log and "is empty" not in log, f"short text's log: {log}")
    code, lines = run("/" + "a" * 1100)
    check(code == 1 and lines[0]["result"] is False, f"long path: {code} {lines}")

with tempfile.TemporaryDirectory() as folder:
    # The bytes FF FE in a file name: the JSON escapes them as Python's surrogateescape does.
    odd = os.path.join(os.fsencode(folder), b"\xff\xfe.grammar")
    with open(grammars[0], "rb") as source, open(odd, "wb") as copy:
        copy.write(source.read())
    code, lines = run(odd)
    check(code == 0 and len(lines) == 1, f"odd name: {code} {lines}")
    check(lines and os.fsencode(lines[0]["file"]) == odd, f"odd name read back: {lines}")
    check(lines and list(lines[0]["attributes"].items()) == expected(grammars[0]), f"odd name: {lines}")

with tempfile.TemporaryDirectory() as folder:
    pipe = os.path.join(folder, "pipe.grammar")
    os.mkfifo(pipe)
    missing = os.path.join(folder, "missing.grammar")
    code, lines = run(pipe, "/dev/zero", missing, grammars[0])
    check(code == 1, f"refused files exit code {code}")
    reasons = [line.get("reason") for line in lines]
    check(reasons == [f"'{pipe}' is a named pipe, not a file",
                      "'/dev/zero' is a character device, not a file",
                      "No such file or directory", None], f"reasons {reasons}")
    check([line["result"] for line in lines] == [False, False, False, True], f"results {lines}")
    check(all(line["attributes"] == {} for line in lines[:3]), f"attributes {lines}")

def shared_base():
    """A folder every user can enter: the temporary folder when all of its path is, else /tmp
    (the build tree may lie in a folder only its owner enters)."""
    base = tempfile.gettempdir()
    path = os.path.realpath(base)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return "/tmp"
        if path == "/":
            return base
        path = os.path.dirname(path)


def copy_for_everyone(folder):
    """The host copied into folder with what it loads (../lib beside it), all readable by
    every user; the copy's path."""
    os.chmod(folder, 0o755)
    built = os.path.dirname(os.path.dirname(os.path.realpath(host)))
    os.mkdir(os.path.join(folder, "bin"), 0o755)
    copy = os.path.join(folder, "bin", os.path.basename(host))
    shutil.copy(host, copy)
    shutil.copytree(os.path.join(built, "lib"), os.path.join(folder, "lib"))
    for path, folders, files in os.walk(folder):
        os.chmod(path, 0o755)
        for name in files:
            file = os.path.join(path, name)
            os.chmod(file, os.stat(file).st_mode | 0o444)
    return copy


def check_second_user(copied, readable, no_grammar, nobody):
    """The host run as nobody: in a shared folder, sticky as /tmp or not, root's file at the
    log's name stays as it was and the log goes into nobody's own folder; with a TMPDIR
    nobody cannot write, or one where root put the log's name and nobody's folder name too,
    every import still answers (its log elsewhere, or none)."""
    own_name = f"pallimet-{nobody.pw_uid}"
    for mode in (0o1777, 0o777):
        with tempfile.TemporaryDirectory(dir=shared_base()) as folder:
            os.chmod(folder, mode)
            planted = file_in(folder, "Pallimet.trc", "planted\n", 0o666)
            notes = file_in(folder, "notes.grammar", "<notes/>\n", 0o644)
            secret = os.path.join(folder, "secret.grammar")
            shutil.copy(grammars[0], secret)
            os.chmod(secret, 0o600)
            opens = os.path.join(folder, "opens.txt")
            code, lines = run(secret, notes, tmpdir=folder, user=nobody, program=copied,
                              opens=opens)  # the log keeps the last
            with open(opens) as file:
                log_opens = [line for line in file if "Pallimet.trc" in line]
            # Each import makes its log once, exclusively, and writes through that descriptor:
            # the name, where another user may have put a file since, is never opened again.
            check(log_opens and all("O_EXCL" in line for line in log_opens),
                  f"{mode:o}: the log file opened by name again: {log_opens}")
            check(code == 1, f"{mode:o}: second user exit code {code}: {lines}")
            check([(line["result"], line.get("reason")) for line in lines] ==
                  [(False, "Permission denied"), (True, None)], f"{mode:o}: second user {lines}")
            check(os.path.exists(planted) and os.stat(planted).st_uid == 0,
                  f"{mode:o}: the planted log file was removed")
            if os.path.exists(planted):
                with open(planted) as file:
                    check(file.read() == "planted\n", f"{mode:o}: the planted log file was written into")
            own = os.path.join(folder, own_name, "Pallimet.trc")
            status = os.lstat(own) if os.path.exists(own) else None
            check(status is not None and stat.S_ISREG(status.st_mode) and status.st_uid == nobody.pw_uid
                  and stat.S_IMODE(status.st_mode) == 0o600, f"{mode:o}: no private log file {own}")
            if status:
                with open(own) as file:
                    check("Error in grammar reading" in file.read(),
                          f"{mode:o}: the private log lacks the reading error")
    fallback = os.path.join("/tmp", own_name)
    had_fallback = os.path.lexists(fallback)
    try:
        with tempfile.TemporaryDirectory(dir=shared_base()) as taken:
            os.chmod(taken, 0o1777)
            file_in(taken, "Pallimet.trc", "planted\n", 0o666)
            os.mkdir(os.path.join(taken, own_name))
            os.chmod(os.path.join(taken, own_name), 0o777)
            fallback_log = os.path.join(fallback, "Pallimet.trc")
            for tmpdir in ("/nonexistent", "/", "/proc", taken):
                if os.path.lexists(fallback_log):
                    os.unlink(fallback_log)
                code, lines = run(readable, no_grammar, tmpdir=tmpdir, user=nobody, program=copied)
                check(code == 0 and [line["result"] for line in lines] == [True, True],
                      f"TMPDIR {tmpdir}: {code} {lines}")
                # The log goes into the user's own folder under /tmp.
                status = os.lstat(fallback_log) if os.path.lexists(fallback_log) else None
                check(status is not None and stat.S_ISREG(status.st_mode)
                      and status.st_uid == nobody.pw_uid and stat.S_IMODE(status.st_mode) == 0o600,
                      f"TMPDIR {tmpdir}: no private log file {fallback_log}")
                if status:
                    with open(fallback_log) as file:
                        check("Error in grammar reading" in file.read(),
                              f"TMPDIR {tmpdir}: the log in {fallback} lacks the reading error")
    finally:
        if not had_fallback:
            shutil.rmtree(fallback, ignore_errors=True)


if os.geteuid() == 0 and shutil.which("setpriv"):
    with tempfile.TemporaryDirectory(dir=shared_base()) as installed:
        copied = copy_for_everyone(installed)
        readable = os.path.join(installed, "readable.grammar")
        shutil.copy(grammars[0], readable)
        os.chmod(readable, 0o644)
        no_grammar = file_in(installed, "notes.grammar", "<notes/>\n", 0o644)
        check_second_user(copied, readable, no_grammar, pwd.getpwnam("nobody"))
else:
    check(False, "the second user's run needs root and setpriv: it was not run")

code, lines = run()
check(code == 2 and lines == [], f"usage exit code {code}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
