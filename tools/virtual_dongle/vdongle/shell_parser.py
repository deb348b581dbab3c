"""Parser of the small subset of POSIX sh that the dongle's shell sees.

Words keep their quoting so that expansion (back quotes, $(...), $VAR) can
happen at run time, after the commands before them have run."""

from dataclasses import dataclass, field


class ParseError(Exception):
    pass


# A word is a list of segments: (kind, text, quoted) with kind "lit", "sub" or "var".
@dataclass
class Redirect:
    fd: int          # 1 stdout, 2 stderr, 0 stdin
    op: str          # ">", ">>", "<", ">&"
    target: list     # a word


@dataclass
class Command:
    words: list = field(default_factory=list)
    redirects: list = field(default_factory=list)


@dataclass
class Pipeline:
    commands: list = field(default_factory=list)


@dataclass
class AndOr:
    # [(connector, pipeline)] with connector None, "&&" or "||"
    parts: list = field(default_factory=list)


_SPECIAL_VARS = set("?#$!0123456789")


def _is_name_char(ch: str, first: bool) -> bool:
    return ch == "_" or ch.isalpha() or (not first and ch.isdigit())


class _Lexer:
    def __init__(self, text: str):
        self.s = text
        self.i = 0
        self.tokens = []

    def peek(self, k=0):
        j = self.i + k
        return self.s[j] if j < len(self.s) else ""

    def run(self):
        while self.i < len(self.s):
            ch = self.peek()
            if ch in " \t":
                self.i += 1
            elif ch == "\\" and self.peek(1) == "\n":
                self.i += 2
            elif ch == "#":
                while self.i < len(self.s) and self.peek() != "\n":
                    self.i += 1
            elif ch == "\n":
                self.tokens.append(("op", "\n"))
                self.i += 1
            elif ch in ";&|<>":
                self.operator(None)
            else:
                self.word()
        return self.tokens

    def operator(self, fd):
        s, i = self.s, self.i
        for op in ("&&", "||", ">>", ">&", "&>", ";", "&", "|", ">", "<"):
            if s.startswith(op, i):
                self.i += len(op)
                if op in (">", ">>", ">&", "<"):
                    default = 0 if op == "<" else 1
                    self.tokens.append(("redir", fd if fd is not None else default, op))
                elif op == "&>":
                    self.tokens.append(("redir", 1, ">"))
                    self.tokens.append(("dup_stderr",))
                else:
                    self.tokens.append(("op", op))
                return
        raise ParseError(f"syntax error near {s[i]!r}")

    def word(self):
        segs = []
        lit = []

        def flush(quoted):
            if lit:
                segs.append(("lit", "".join(lit), quoted))
                lit.clear()

        start = self.i
        while self.i < len(self.s):
            ch = self.peek()
            if ch in " \t\n;&|<>":
                # "2>" binds the digit to the redirection.
                if ch in "<>" and self.i - start == 1 and self.s[start].isdigit() and not segs and len(lit) == 1:
                    fd = int(lit[0])
                    lit.clear()
                    self.operator(fd)
                    return
                break
            if ch == "\\":
                nxt = self.peek(1)
                self.i += 2
                if nxt == "\n":
                    continue
                if nxt == "":
                    lit.append("\\")
                    continue
                flush(False)
                segs.append(("lit", nxt, True))
            elif ch == "'":
                end = self.s.find("'", self.i + 1)
                if end < 0:
                    raise ParseError("unterminated quoted string")
                flush(False)
                segs.append(("lit", self.s[self.i + 1:end], True))
                self.i = end + 1
            elif ch == '"':
                flush(False)
                self.i += 1
                segs.extend(self.double_quoted())
            elif ch == "`":
                flush(False)
                segs.append(("sub", self.backquoted(), False))
            elif ch == "$":
                flush(False)
                seg = self.dollar(False)
                if seg:
                    segs.append(seg)
                else:
                    lit.append("$")
                    self.i += 1
            else:
                lit.append(ch)
                self.i += 1
        flush(False)
        self.tokens.append(("word", segs))

    def double_quoted(self):
        segs = []
        lit = []
        while True:
            if self.i >= len(self.s):
                raise ParseError("unterminated quoted string")
            ch = self.peek()
            if ch == '"':
                self.i += 1
                break
            if ch == "\\":
                nxt = self.peek(1)
                if nxt in '$`"\\':
                    lit.append(nxt)
                    self.i += 2
                elif nxt == "\n":
                    self.i += 2
                else:
                    lit.append("\\")
                    self.i += 1
            elif ch == "`":
                if lit:
                    segs.append(("lit", "".join(lit), True))
                    lit = []
                segs.append(("sub", self.backquoted(), True))
            elif ch == "$":
                seg = self.dollar(True)
                if seg:
                    if lit:
                        segs.append(("lit", "".join(lit), True))
                        lit = []
                    segs.append(seg)
                else:
                    lit.append("$")
                    self.i += 1
            else:
                lit.append(ch)
                self.i += 1
        # An empty "" still makes a (empty) word.
        segs.append(("lit", "".join(lit), True))
        return segs

    def backquoted(self):
        self.i += 1
        out = []
        while True:
            if self.i >= len(self.s):
                raise ParseError("unterminated `...`")
            ch = self.peek()
            if ch == "`":
                self.i += 1
                return "".join(out)
            if ch == "\\" and self.peek(1) in "`\\$":
                out.append(self.peek(1))
                self.i += 2
            else:
                out.append(ch)
                self.i += 1

    def dollar(self, quoted):
        """Returns a segment for $NAME, ${NAME}, $? or $(...), or None for a plain '$'."""
        nxt = self.peek(1)
        if nxt == "(":
            depth = 0
            j = self.i + 1
            while j < len(self.s):
                if self.s[j] == "(":
                    depth += 1
                elif self.s[j] == ")":
                    depth -= 1
                    if depth == 0:
                        inner = self.s[self.i + 2:j]
                        self.i = j + 1
                        return ("sub", inner, quoted)
                j += 1
            raise ParseError("unterminated $(...)")
        if nxt == "{":
            end = self.s.find("}", self.i + 2)
            if end < 0:
                raise ParseError("missing }")
            name = self.s[self.i + 2:end]
            self.i = end + 1
            return ("var", name, quoted)
        if nxt and nxt in _SPECIAL_VARS:
            self.i += 2
            return ("var", nxt, quoted)
        if nxt and _is_name_char(nxt, True):
            j = self.i + 1
            while j < len(self.s) and _is_name_char(self.s[j], False):
                j += 1
            name = self.s[self.i + 1:j]
            self.i = j
            return ("var", name, quoted)
        return None


def parse(text: str):
    """Parses a command line into a list of (AndOr, background) items."""
    tokens = _Lexer(text).run()
    items = []
    andor = AndOr()
    pipeline = Pipeline()
    cmd = Command()
    connector = None
    pos = 0

    def end_command():
        nonlocal cmd
        if not cmd.words and not cmd.redirects:
            return False
        pipeline.commands.append(cmd)
        cmd = Command()
        return True

    def end_pipeline(required):
        nonlocal pipeline, connector
        had = end_command()
        if not had:
            if pipeline.commands or required:
                raise ParseError("syntax error: unexpected operator")
            return False
        andor.parts.append((connector, pipeline))
        pipeline = Pipeline()
        connector = None
        return True

    while pos < len(tokens):
        tok = tokens[pos]
        pos += 1
        if tok[0] == "word":
            cmd.words.append(tok[1])
        elif tok[0] == "redir":
            if pos >= len(tokens) or tokens[pos][0] != "word":
                raise ParseError("syntax error: unexpected newline")
            cmd.redirects.append(Redirect(tok[1], tok[2], tokens[pos][1]))
            pos += 1
        elif tok[0] == "dup_stderr":
            cmd.redirects.append(Redirect(2, ">&", [("lit", "1", False)]))
        else:
            op = tok[1]
            if op == "|":
                if not end_command():
                    raise ParseError("syntax error: unexpected \"|\"")
            elif op in ("&&", "||"):
                end_pipeline(True)
                connector = op
            else:  # ";", "&", newline
                if connector is not None:
                    end_pipeline(True)
                else:
                    had = end_pipeline(False)
                    if not had and op == ";" :
                        raise ParseError("syntax error: unexpected \";\"")
                if andor.parts:
                    items.append((andor, op == "&"))
                    andor = AndOr()
    if connector is not None or pipeline.commands:
        end_pipeline(True)
    else:
        end_pipeline(False)
    if andor.parts:
        items.append((andor, False))
    return items
