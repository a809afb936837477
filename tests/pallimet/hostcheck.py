"""pallimet-host over the grammar corpus and a few files that are no grammar: its JSON lines
against the grammar files' own text read with xml.etree, its exit codes, and standard error
free of read failures. A path of bytes that are not UTF-8 comes back as valid JSON."""
import json
import os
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


def run(*files):
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, TMPDIR=folder)
        done = subprocess.run([host, *files], capture_output=True, env=env, timeout=60)
    errors = done.stderr.decode("utf-8", "replace")
    check("File read" not in errors, f"standard error: {errors}")
    return done.returncode, [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]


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

code, lines = run()
check(code == 2 and lines == [], f"usage exit code {code}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
