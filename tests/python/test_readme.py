"""The README's Python examples, run in order in one namespace, give what their comments show."""

import ast
import contextlib
import io
import re
import tokenize
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"

# A comment shows a result when it starts with a digit, a minus sign, a bracket, a quote or a call
# such as `Graph(`; any other comment (one that starts with a word) is prose and is not checked.
RESULT = re.compile(r"""[-\d\[{('"]|\w+\(""")


def result_comments(block):
    """The result comments of a code block, keyed by the last line of the statement each belongs
    to: a comment ends that line, or stands alone on the line after it."""
    comments = {}
    for token in tokenize.generate_tokens(io.StringIO(block).readline):
        text = token.string[1:].strip()
        if token.type == tokenize.COMMENT and RESULT.match(text):
            stands_alone = token.line.lstrip().startswith("#")
            comments[token.start[0] - stands_alone] = text
    return comments


def shown(statement, namespace):
    """Runs one statement; returns what it prints when it is a print(...) call, else the repr of
    its value (for an assignment, of the value assigned)."""
    if isinstance(statement, ast.Expr):
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            value = eval(compile(ast.Expression(statement.value), "README.md", "eval"), namespace)
        call = statement.value
        if isinstance(call, ast.Call) and getattr(call.func, "id", None) == "print":
            return output.getvalue().rstrip("\n")
        return repr(value)
    exec(compile(ast.Module([statement], []), "README.md", "exec"), namespace)
    if isinstance(statement, ast.Assign):
        return repr(namespace[statement.targets[0].id])
    return None


def test_readme_examples_print_what_their_comments_show(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the first example saves graph.json into the current folder
    namespace = {}
    commented, results = [], []
    for block in re.findall(r"^```python\n(.*?)^```", README.read_text(), re.S | re.M):
        comments = result_comments(block)
        lines = block.splitlines()
        for statement in ast.parse(block).body:
            result = shown(statement, namespace)
            comment = comments.pop(statement.end_lineno, None)
            if comment is not None:
                line = lines[statement.end_lineno - 1].split("#")[0].strip()
                commented.append((line, comment))
                results.append((line, result))
        assert comments == {}, "result comments that follow no statement"
    assert commented
    assert results == commented
