"""Interpreter of the binary-template language: runs a parsed template over a stream of bytes
and gives the tree of fields it read (pfp.interp.PfpInterp, pfp.fields, pfp.bitwrap)."""

from . import bitwrap, fields, interp  # noqa: F401
