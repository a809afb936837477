"""Parser of the binary-template language: lexing, the small preprocessor and the syntax tree.

Templates are untrusted input: the preprocessor reads no other file, and every error names the
template line where it was found.
"""


class TemplateError(Exception):
    """A template fault (syntax, type, run-time or read error) found at a template line."""

    def __init__(self, message, line=None):
        self.message = message
        self.line = line
        super().__init__(message if line is None else f"line {line}: {message}")
