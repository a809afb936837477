"""Runs small templates over byte strings for the interpreter's suites."""

import io

import pfp.bitwrap
import pfp.interp
from py010parser.c_parser import CParser


def run(template, data=b"", cancel_check=None):
    """The root of the fields the template reads from data, and its Printf output."""
    interp = pfp.interp.PfpInterp(False, CParser(), True, "", "-xc++")
    interp.out = io.StringIO()
    interp.err = io.StringIO()
    interp.cancel_check = cancel_check
    stream = pfp.bitwrap.BitwrappedStream(io.BytesIO(data))
    root = interp.parse(stream, template, True, "File Name", False)
    return root, interp.out.getvalue()


def output(template, data=b""):
    """What the template prints."""
    return run(template, data)[1]


def field(root, name):
    return root.names[name]


def check_errors(test, cases, data=b""):
    """Each named case (name, template, line, message) fails at that line with that text."""
    from py010parser import TemplateError
    for name, template, line, message in cases:
        with test.subTest(name):
            with test.assertRaises(TemplateError) as caught:
                run(template, data)
            test.assertEqual(caught.exception.line, line)
            test.assertIn(message, str(caught.exception))
