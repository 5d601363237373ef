#!/usr/bin/env python3
"""Every HiLog line the libraries can print has its row in
docs/log-messages.md, with the level and tag the code gives it, and no row
names a line the code no longer prints.

The HiLog calls are found in the sources as the compiler sees them: the
logging macros (any #define that reaches OH_LOG_Print, through other macros
or not) are expanded with the call's arguments, calls may span lines, and
comments, #if-dead text aside, never count. A format that is not a literal,
or a line given no arguments whose format holds a '%' (it would be read as
a directive), fails too.

    log_messages_test.py [ROOT]     (default: the tree holding this file)

The extractor's own cases run first (unittest); then the check of the tree.
"""
import os
import re
import sys
import unittest

# Where the HiLog calls are: the eight libraries, the header code they all
# carry, and the dispatcher's reference producer that integrators copy.
SOURCE_DIRS = ("bridge", "napi", "log", "tunnel", "config", "auth", "user", "spa", "vornnapi",
               "examples/dispatcher")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
DOC = "docs/log-messages.md"
LEVELS = {"LOG_DEBUG": "debug", "LOG_INFO": "info", "LOG_WARN": "warn", "LOG_ERROR": "error", "LOG_FATAL": "fatal"}
PRINT = "OH_LOG_Print"

# ---- the extractor ----------------------------------------------------------

TOKEN = re.compile(r"""
    (?P<string>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<number>\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.'])*)
  | (?P<punct>\#\#|::|->|<<|>>|[-+*/%&|^!=<>]=|&&|\|\||\+\+|--|[^\sA-Za-z0-9_])
""", re.VERBOSE)


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return f"{self.kind}:{self.text}@{self.line}"


def strip_comments(text):
    """The text with comments replaced by spaces (newlines kept, so lines
    keep their numbers); string and character literals are left alone."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def logical_lines(text):
    """(first line number, text) of each logical line: backslash-newlines
    joined."""
    lines = text.split("\n")
    result, i = [], 0
    while i < len(lines):
        start, parts = i + 1, [lines[i]]
        while parts[-1].endswith("\\") and i + 1 < len(lines):
            parts[-1] = parts[-1][:-1]
            i += 1
            parts.append(lines[i])
        result.append((start, " ".join(parts), i - start + 1))
        i += 1
    return result


def tokenize(text, line):
    tokens = []
    pos = 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        tokens.append(Token(m.lastgroup, m.group(), line))
    return tokens


class Macro:
    def __init__(self, name, params, body):
        self.name, self.params, self.body = name, params, body  # params None: object-like


DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)(\(([^)]*)\))?(.*)$", re.S)


def scan_source(text):
    """(macros defined, code tokens outside preprocessor directives)."""
    macros, code = {}, []
    buffer, buffer_line = [], None
    for start, logical, count in logical_lines(strip_comments(text)):
        if logical.lstrip().startswith("#"):
            m = DEFINE.match(logical)
            if m:
                params = None
                if m.group(2) is not None:
                    params = [p.strip() for p in m.group(3).split(",") if p.strip()]
                macros[m.group(1)] = Macro(m.group(1), params, tokenize(m.group(4), start))
            continue
        code.extend(tokenize(logical, start))
    return macros, code


def split_arguments(tokens, open_index):
    """The arguments (token lists) of the call whose '(' is at open_index,
    and the index just past its ')'; None if it never closes."""
    depth, args, current = 0, [], []
    for i in range(open_index, len(tokens)):
        t = tokens[i].text
        if t in "([{" and tokens[i].kind == "punct":
            depth += 1
            if depth == 1:
                continue
        elif t in ")]}" and tokens[i].kind == "punct":
            depth -= 1
            if depth == 0:
                args.append(current)
                if len(args) == 1 and not args[0]:
                    args = []
                return args, i + 1
        elif t == "," and depth == 1:
            args.append(current)
            current = []
            continue
        current.append(tokens[i])
    return None


def substitute(macro, args, line):
    """The macro's body with its parameters replaced by the call's
    arguments (`, ## __VA_ARGS__` loses its comma when there are none)."""
    named = [p for p in macro.params if p != "..."]
    variadic = "..." in macro.params
    values = dict(zip(named, args))
    rest = args[len(named):] if variadic else []
    va = []
    for k, arg in enumerate(rest):
        if k:
            va.append(Token("punct", ",", line))
        va.extend(arg)
    out = []
    body = macro.body
    i = 0
    while i < len(body):
        t = body[i]
        if t.text == "," and i + 2 < len(body) and body[i + 1].text == "##" and body[i + 2].text == "__VA_ARGS__":
            if va:
                out.append(Token("punct", ",", line))
                out.extend(va)
            i += 3
            continue
        if t.text == "##":
            i += 1
            continue
        if t.kind == "ident" and t.text == "__VA_ARGS__":
            out.extend(va)
        elif t.kind == "ident" and t.text in values:
            out.extend(values[t.text])
        else:
            out.append(Token(t.kind, t.text, line))
        i += 1
    return out


def logging_macros(macros):
    """Names of the function-like macros whose expansion reaches OH_LOG_Print."""
    found = set()
    changed = True
    while changed:
        changed = False
        for m in macros.values():
            if m.params is None or m.name in found:
                continue
            if any(t.kind == "ident" and (t.text == PRINT or t.text in found) for t in m.body):
                found.add(m.name)
                changed = True
    return found


def decode_literal(text):
    body = re.sub(r'^(?:u8|u|U|L)?"', "", text)[:-1]
    escapes = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0", "a": "\a",
               "b": "\b", "f": "\f", "v": "\v", "?": "?"}
    return re.sub(r"\\(x[0-9A-Fa-f]+|[0-7]{1,3}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x"
                  else chr(int(m.group(1), 8)) if m.group(1)[0] in "01234567" and m.group(1) != "0"
                  else escapes.get(m.group(1), m.group(1)), body)


def literal(tokens):
    """The text of adjacent string literals, or None if the tokens are not that."""
    if not tokens or any(t.kind != "string" for t in tokens):
        return None
    return "".join(decode_literal(t.text) for t in tokens)


class Call:
    def __init__(self, path, line, level, domain, tag, fmt, argc, problem=None):
        self.path, self.line, self.level, self.domain, self.tag = path, line, level, domain, tag
        self.format, self.argc, self.problem = fmt, argc, problem

    def where(self):
        return f"{self.path}:{self.line}"


def resolve_number(tokens, macros, depth=0):
    if len(tokens) == 1 and tokens[0].kind == "ident" and tokens[0].text in macros and depth < 8:
        m = macros[tokens[0].text]
        if m.params is None:
            return resolve_number(m.body, macros, depth + 1)
    if len(tokens) == 1 and tokens[0].kind == "number":
        try:
            return int(tokens[0].text.rstrip("uUlL"), 0)
        except ValueError:
            return None
    return None


def find_calls(tokens, macros, names, path, depth=0):
    """Every OH_LOG_Print the tokens reach, macros expanded."""
    calls = []
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t.kind == "ident" and (t.text == PRINT or t.text in names) and i + 1 < len(tokens) \
                and tokens[i + 1].text == "(":
            split = split_arguments(tokens, i + 1)
            if split is None:
                calls.append(Call(path, t.line, None, None, None, None, 0, f"{t.text}( never closes"))
                break
            args, after = split
            if t.text == PRINT:
                calls.append(make_call(args, macros, path, t.line))
            elif depth > 16:
                calls.append(Call(path, t.line, None, None, None, None, 0, f"{t.text} expands without end"))
            else:
                calls.extend(find_calls(substitute(macros[t.text], args, t.line), macros, names, path, depth + 1))
            i = after
            continue
        i += 1
    return calls


def make_call(args, macros, path, line):
    if len(args) < 5:
        return Call(path, line, None, None, None, None, 0, f"{PRINT} with {len(args)} arguments")
    level_tokens = args[1]
    level = LEVELS.get(level_tokens[0].text) if len(level_tokens) == 1 else None
    domain = resolve_number(args[2], macros)
    tag = literal(args[3])
    fmt = literal(args[4])
    problem = None
    if level is None:
        problem = f"level {' '.join(t.text for t in level_tokens)} is not one of {', '.join(LEVELS)}"
    elif tag is None:
        problem = f"tag {' '.join(t.text for t in args[3])} is not a literal"
    elif fmt is None:
        problem = f"format {' '.join(t.text for t in args[4])} is not a literal: its texts cannot be listed"
    return Call(path, line, level, domain, tag, fmt, len(args) - 5, problem)


def extract(files):
    """files: {relative path: text}. Every HiLog call in them."""
    scanned = {path: scan_source(text) for path, text in files.items()}
    macros = {}
    for defined, _ in scanned.values():
        macros.update(defined)
    names = logging_macros(macros)
    calls = []
    for path, (_, code) in sorted(scanned.items()):
        calls.extend(find_calls(code, macros, names, path))
    return calls


def read_sources(root):
    files = {}
    for folder in SOURCE_DIRS:
        for base, _, entries in os.walk(os.path.join(root, folder)):
            for entry in sorted(entries):
                if entry.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(base, entry)
                    with open(full, encoding="utf-8") as f:
                        files[os.path.relpath(full, root)] = f.read()
    return files


# ---- the page ---------------------------------------------------------------

CODE_CELL = re.compile(r"^`([^`]+)`$")


def cell_text(code):
    """A format as a page writes it: `\\n` for a newline, `\\\\` for a backslash."""
    return re.sub(r"\\([n\\])", lambda m: "\n" if m.group(1) == "n" else "\\", code)


def table_rows(text):
    """The cells of every table row, `\\|` kept inside a cell."""
    rows = []
    for number, line in enumerate(text.split("\n"), 1):
        line = line.strip()
        if not line.startswith("|") or re.match(r"^\|[\s:|-]+\|$", line):
            continue
        cells = [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", line.strip("|"))]
        rows.append((number, cells))
    return rows


def page_entries(text):
    """{(tag, format): (line, {levels})} from rows `| `format` | levels | `tag` | ...`,
    and {tag: domain} from rows `| `tag` | 0x... | ...`."""
    messages, domains = {}, {}
    for number, cells in table_rows(text):
        first = CODE_CELL.match(cells[0])
        if not first or len(cells) < 3:
            continue
        if re.fullmatch(r"0x[0-9A-Fa-f]+", cells[1]):
            domains[first.group(1)] = int(cells[1], 16)
            continue
        tag = CODE_CELL.match(cells[2])
        levels = {level.strip() for level in cells[1].split(",")}
        if tag and levels <= set(LEVELS.values()):
            messages[(tag.group(1), cell_text(first.group(1)))] = (number, levels)
    return messages, domains


def compare(calls, page_text):
    """The problems, each naming what is missing or wrong."""
    problems = []
    messages, domains = page_entries(page_text)
    seen = {}
    for call in calls:
        if call.problem:
            problems.append(f"{call.where()}: {call.problem}")
            continue
        if call.argc == 0 and "%" in call.format:
            problems.append(f"{call.where()}: {call.format!r} is printed with no arguments, "
                            f"yet holds a '%' that HiLog reads as a directive")
        seen.setdefault((call.tag, call.format), []).append(call)
    for (tag, fmt), sites in sorted(seen.items()):
        entry = messages.get((tag, fmt))
        where = ", ".join(c.where() for c in sites)
        if entry is None:
            problems.append(f"{DOC} has no row for {fmt!r} (tag {tag!r}, {sites[0].level}; {where})")
            continue
        levels = {c.level for c in sites}
        if entry[1] != levels:
            problems.append(f"{DOC}:{entry[0]}: {fmt!r} is listed as {', '.join(sorted(entry[1]))}, "
                            f"the code prints it as {', '.join(sorted(levels))} ({where})")
        for c in sites:
            if tag not in domains:
                problems.append(f"{DOC} does not give the domain of tag {tag!r}")
                break
            if c.domain is not None and domains[tag] != c.domain:
                problems.append(f"{DOC}: tag {tag!r} is listed under domain {domains[tag]:#x}, "
                                f"{c.where()} prints it under {c.domain:#x}")
    for (tag, fmt), (number, _) in sorted(messages.items(), key=lambda kv: kv[1][0]):
        if (tag, fmt) not in seen:
            problems.append(f"{DOC}:{number}: {fmt!r} (tag {tag!r}) is printed nowhere in the code")
    return problems


# ---- the extractor's own cases -----------------------------------------------

class ExtractorCases(unittest.TestCase):
    HEADER = r'''
#define DOMAIN 0x3200
#define BASE_LOG(level, tag, fmt, ...) \
    OH_LOG_Print(LOG_APP, level, DOMAIN, tag, fmt, ##__VA_ARGS__)
#define A_LOG(level, fmt, ...) BASE_LOG(level, "A", fmt, ##__VA_ARGS__)
#define FIXED_LOG(fmt, status) BASE_LOG(LOG_ERROR, "B", fmt, static_cast<int>(status))
#define NOT_LOGGING(x) do_something(x)
'''

    def calls(self, code):
        return extract({"h.h": self.HEADER, "c.cpp": code})

    def only(self, code):
        calls = self.calls(code)
        self.assertEqual(len(calls), 1, calls and [c.format for c in calls])
        return calls[0]

    def test_cases(self):
        cases = [
            # (what, code, level, tag, format, argc)
            ("plain call", 'OH_LOG_Print(LOG_APP, LOG_INFO, 1, "T", "x=%{public}d", 3);', "info", "T", "x=%{public}d", 1),
            ("macro through a macro, no arguments", 'A_LOG(LOG_WARN, "警告: 无");', "warn", "A", "警告: 无", 0),
            ("fixed level and tag", 'FIXED_LOG("s=%{public}d", st);', "error", "B", "s=%{public}d", 1),
            ("over several lines, adjacent literals",
             'A_LOG(LOG_ERROR,\n      "one, (two) "\n      "three %{public}s",\n      f(a, b));', "error", "A",
             "one, (two) three %{public}s", 1),
            ("escapes", r'A_LOG(LOG_INFO, "%{public}s\n", "\"q\"");', "info", "A", "%{public}s\n", 1),
            ("inside a lambda's body", 'auto f = [] { A_LOG(LOG_DEBUG, "in lambda"); };', "debug", "A", "in lambda", 0),
        ]
        for what, code, level, tag, fmt, argc in cases:
            with self.subTest(what):
                call = self.only(code)
                self.assertIsNone(call.problem)
                self.assertEqual((call.level, call.tag, call.format, call.argc), (level, tag, fmt, argc))

    def test_the_domain_comes_through_an_object_macro(self):
        self.assertEqual(self.only('A_LOG(LOG_INFO, "d");').domain, 0x3200)

    def test_comments_strings_and_definitions_are_not_calls(self):
        code = '''// A_LOG(LOG_INFO, "in a line comment");
/* A_LOG(LOG_INFO, "in a block
   comment"); */
const char* s = "A_LOG(LOG_INFO, \\"in a string\\")";
NOT_LOGGING("not a log");
#define LATER(x) A_LOG(LOG_INFO, x)
'''
        self.assertEqual(self.calls(code), [])

    def test_a_format_that_is_not_a_literal_is_a_problem(self):
        call = self.only("A_LOG(LOG_INFO, text);")
        self.assertIn("not a literal", call.problem)

    def test_compare_names_the_missing_the_stale_and_the_wrong(self):
        calls = self.calls('A_LOG(LOG_INFO, "kept");\nA_LOG(LOG_ERROR, "new %{public}d", 1);\n'
                           'A_LOG(LOG_INFO, "100% done");\nA_LOG(LOG_INFO, "%{public}s\\n", line);')
        page = ("| `A` | 0x3200 | tag |\n|---|---|---|\n"
                "| `kept` | warn | `A` | g | d |\n| `gone` | info | `A` | g | d |\n| `100% done` | info | `A` | g | d |\n"
                "| `%{public}s\\n` | info | `A` | a newline written as in C | d |\n")
        problems = "\n".join(compare(calls, page))
        self.assertNotIn("%{public}s", problems, "a row's \\n is the format's newline")
        self.assertIn("no row for 'new %{public}d'", problems)
        self.assertIn("'kept' is listed as warn, the code prints it as info", problems)
        self.assertIn("'gone' (tag 'A') is printed nowhere", problems)
        self.assertIn("'100% done' is printed with no arguments", problems)


# ---- the tree ---------------------------------------------------------------

def check_tree(root):
    calls = extract(read_sources(root))
    path = os.path.join(root, DOC)
    if not os.path.exists(path):
        print(f"FAIL  {DOC} is missing")
        return 1
    with open(path, encoding="utf-8") as f:
        problems = compare(calls, f.read())
    texts = {(c.tag, c.format) for c in calls if not c.problem}
    if problems:
        for p in problems:
            print(f"FAIL  {p}")
        return 1
    print(f"ok    {len(texts)} HiLog texts from {len(calls)} calls, each with its row in {DOC}")
    return 0


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ExtractorCases)
    if not unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful():
        return 1
    return check_tree(root)


if __name__ == "__main__":
    sys.exit(main())
