"""Reads the structure of the roff man pages: sections, command subsections and their flags."""

import re

FLAG = re.compile(r"(?<![\w-])(--?[a-zA-Z][a-zA-Z-]*)")


def plain(line):
    """Roff source line to its text: font escapes, quotes and macro names removed."""
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace(r"\-", "-").replace(r"\(dq", '"').replace(r"\%", "").replace(r"\(em", "-")
    if line.startswith("."):
        parts = line.split(None, 1)
        line = parts[1] if len(parts) > 1 else ""
        line = line.replace('"', "")
    return line


class Section:
    def __init__(self, name):
        self.name = name
        self.lines = []  # roff source lines
        self.subsections = {}  # name -> list of roff source lines

    def items(self, lines=None):
        """The tags of the .TP/.TQ items, as plain text."""
        lines = self.lines if lines is None else lines
        tags = []
        for i, line in enumerate(lines[:-1]):
            if line.split()[:1] in ([".TP"], [".TQ"]):
                tags.append(plain(lines[i + 1]).strip())
        return tags

    def text(self):
        return "\n".join(plain(l) for l in self.lines if not re.match(r"\.(PP|RS|RE|nf|fi)\b", l))


def parse(path):
    """Returns the sections of a man page by name, in order."""
    sections = {}
    current = None
    sub = None
    with open(path, encoding="utf-8") as f:
        for raw in f.read().splitlines():
            if raw.startswith(".SH "):
                current = Section(plain(raw).strip())
                sections[current.name] = current
                sub = None
            elif raw.startswith(".SS ") and current is not None:
                sub = plain(raw).strip()
                current.subsections[sub] = []
            elif current is not None:
                current.lines.append(raw)
                if sub is not None:
                    current.subsections[sub].append(raw)
    return sections


def flags_of(tags):
    """Flags named in item tags, help flags left out."""
    found = set()
    for tag in tags:
        found.update(FLAG.findall(tag))
    return found - {"-h", "--help"}


def synopsis(section, program):
    """Maps each command of the SYNOPSIS (empty for none) to the flags its line shows."""
    result = {}
    key = None
    for line in section.lines:
        text = plain(line)
        if not text.strip() or line.startswith("."):
            continue
        if text.startswith(program):
            words = text[len(program):].split()
            key = words[0] if words and not words[0].startswith(("-", "[")) else ""
            result.setdefault(key, set())
        if key is not None:
            result[key].update(FLAG.findall(text))
    return {k: v - {"-h", "--help"} for k, v in result.items()}
