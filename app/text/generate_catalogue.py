#!/usr/bin/env python3
"""Generates the client's text catalogue from its one table (catalogue.tsv; its head describes
the format).

Usage: generate_catalogue.py --table catalogue.tsv --template app_text.h.in --platform NAME
                             --out DIR
Writes DIR/text/app_text.h (the template with the entries put in), DIR/text/chinese_texts.h,
DIR/text/catalogue_rows.h and DIR/app_text_entries.cpp, each only when its content changes.
The table is refused, with its line number, when a line cannot be read.
"""
import argparse
import os
import re
import sys

FLAGS = set("pamr")
TYPES = {"int": "int", "QString": "const QString&"}
# Names that cannot be C++ functions; the property keeps the name, the function gets "Text".
KEYWORDS = {"register", "delete", "default", "new", "private", "public", "switch", "case", "this",
            "operator", "class", "template", "union", "return"}
NAME = re.compile(r"^([A-Za-z_]\w*)(?:@(linux|windows))?(?:\((.*)\))?$")
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", "s": " "}
GENERATED = "// Generated from app/text/catalogue.tsv by app/text/generate_catalogue.py: edit the table.\n"


class TableError(Exception):
    pass


class Entry:
    def __init__(self, line, name, platform, params, flags, chinese, english, section):
        self.line = line
        self.name = name
        self.platform = platform
        self.params = params  # [(type, name)]
        self.flags = flags
        self.chinese = chinese
        self.english = english
        self.section = section

    @property
    def function(self):
        return self.name + "Text" if self.name in KEYWORDS else self.name


def unescape(text, line):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in ESCAPES:
                raise TableError(f"line {line}: unknown escape in {text!r}")
            out.append(ESCAPES[text[i + 1]])
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def parse_params(text, line):
    params = []
    if text is None or not text.strip():
        return params
    for piece in text.split(","):
        words = piece.split()
        if len(words) != 2 or words[0] not in TYPES or not re.match(r"^[a-z]\w*$", words[1]):
            raise TableError(f"line {line}: cannot read the argument {piece.strip()!r}")
        params.append((words[0], words[1]))
    return params


def read_table(path):
    entries = []
    section = ""
    heading = False  # a heading may run on over several `##` lines
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, start=1):
            text = raw.rstrip("\n")
            if text.startswith("##"):
                section = (section + " " if heading else "") + text[2:].strip()
                heading = True
                continue
            heading = False
            if not text.strip() or text.startswith("#"):
                continue
            columns = re.split(r"\t+", text)
            if len(columns) != 4:
                raise TableError(f"line {number}: {len(columns)} columns, not 4")
            name, flags, chinese, english = columns
            match = NAME.match(name.strip())
            if not match:
                raise TableError(f"line {number}: cannot read the name {name!r}")
            flags = "" if flags == "-" else flags
            if not flags == "" and not set(flags) <= FLAGS:
                raise TableError(f"line {number}: unknown flags {flags!r}")
            params = parse_params(match.group(3), number)
            if "p" in flags and params:
                raise TableError(f"line {number}: a property takes no arguments")
            entries.append(Entry(number, match.group(1), match.group(2), params, flags,
                                 unescape(chinese, number), unescape(english, number), section))
    return entries


def cpp_string(text):
    """The text as the body of a C++ string literal."""
    return (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
            .replace("\t", "\\t"))


def u(text):
    return f'u"{cpp_string(text)}"_s'


def parameter_list(entry):
    return ", ".join(f"{TYPES[kind]} {name}" for kind, name in entry.params)


def arguments(entry):
    if not entry.params:
        return ""
    pieces = [name if kind == "QString" else f"QString::number({name})"
              for kind, name in entry.params]
    return ".arg(" + ", ".join(pieces) + ")"


def for_platform(entries, platform):
    """One entry a name: the platform's variant where there is one, the plain entry otherwise."""
    chosen = {}
    order = []
    for entry in entries:
        if entry.platform not in (None, platform):
            continue
        if entry.name not in chosen:
            order.append(entry.name)
            chosen[entry.name] = entry
        elif entry.platform == platform:
            chosen[entry.name] = entry
    return [chosen[name] for name in order]


def plain_entries(entries):
    return [e for e in entries if e.platform is None]


def app_text_header(template, entries):
    properties = []
    accessors = []
    sections = {id(properties): None, id(accessors): None}

    def add(part, entry, line):
        if entry.section != sections[id(part)]:
            sections[id(part)] = entry.section
            if part:
                part.append("")
            part.append(f"  // {entry.section}")
        part.append(line)

    for entry in entries:
        if "p" in entry.flags:
            add(properties, entry,
                f"  Q_PROPERTY(QString {entry.name} READ {entry.function} CONSTANT)")
        if set(entry.flags) & set("pa"):
            invokable = "Q_INVOKABLE " if entry.params else ""
            add(accessors, entry,
                f"  {invokable}QString {entry.function}({parameter_list(entry)}) const;")
    text = template.replace("  // @PROPERTIES@\n", "\n".join(properties) + "\n")
    text = text.replace("  // @FUNCTIONS@\n", "\n".join(accessors) + "\n")
    if "@PROPERTIES@" in text or "@FUNCTIONS@" in text:
        raise TableError("the header template lacks a place for the entries")
    return GENERATED + text


def chinese_header(entries):
    lines = [GENERATED,
             "// The Chinese texts the client makes below the screens, as AppText::message knows "
             "them;",
             "// the same on every platform (AppText::message puts in the platform's words).",
             "#pragma once", "", "#include <QString>", "", "namespace nimbo::chinese {", ""]
    for entry in entries:
        literal = f'QStringLiteral("{cpp_string(entry.chinese)}")'
        lines.append(f"inline QString {entry.function}({parameter_list(entry)}) {{")
        lines.append(f"  return {literal}{arguments(entry)};")
        lines.append("}")
    lines += ["", "}  // namespace nimbo::chinese", ""]
    return "\n".join(lines)


def rows_header(entries):
    lines = [GENERATED,
             "// The table as it was read, every platform's variants included.",
             "#pragma once", "", "namespace nimbo::catalogue {", "",
             "struct Row {",
             "  const char* name;",
             "  const char* platform;  // empty for the plain entry",
             "  const char* flags;",
             "  int arguments;",
             "  const char16_t* chinese;",
             "  const char16_t* english;",
             "};", "",
             "inline constexpr Row kRows[] = {"]
    for e in entries:
        lines.append(f'    {{"{e.name}", "{e.platform or ""}", "{e.flags}", {len(e.params)}, '
                     f'u"{cpp_string(e.chinese)}", u"{cpp_string(e.english)}"}},')
    lines += ["};", "", "}  // namespace nimbo::catalogue", ""]
    return "\n".join(lines)


def entries_source(entries, all_entries, platform):
    lines = [GENERATED, '#include "text/app_text.h"', '#include "text/platform_texts.h"', "",
             "namespace nimbo {", "", "using namespace Qt::Literals::StringLiterals;", ""]
    for entry in entries:
        if not set(entry.flags) & set("pa"):
            continue
        lines.append(f"QString AppText::{entry.function}({parameter_list(entry)}) const {{")
        lines.append(f"  return pick({u(entry.english)}, {u(entry.chinese)}){arguments(entry)};")
        lines.append("}")
    lines += ["", "const QList<TextForm>& messageForms() {",
              "  static const QList<TextForm> forms{"]
    for entry in all_entries:
        if "m" in entry.flags:
            lines.append(f"      {{{u(entry.chinese)}, {u(entry.english)}}},")
    lines += ["  };", "  return forms;", "}", "",
              "const QList<TextForm>& platformTextForms() {",
              "  static const QList<TextForm> forms{"]
    plain = {e.name: e for e in plain_entries(all_entries)}
    for entry in all_entries:
        if "r" in entry.flags and entry.platform == platform and entry.name in plain:
            lines.append(f"      {{{u(plain[entry.name].chinese)}, {u(entry.chinese)}}},")
    lines += ["  };", "  return forms;", "}", "", "}  // namespace nimbo", ""]
    return "\n".join(lines)


def write_if_changed(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as old:
            if old.read() == content:
                return
    with open(path, "w", encoding="utf-8") as new:
        new.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--platform", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        entries = read_table(args.table)
        platform = args.platform.lower()
        chosen = for_platform(entries, platform)
        with open(args.template, encoding="utf-8") as template:
            header = app_text_header(template.read(), chosen)
        write_if_changed(os.path.join(args.out, "text", "app_text.h"), header)
        write_if_changed(os.path.join(args.out, "text", "chinese_texts.h"),
                         chinese_header(plain_entries(entries)))
        write_if_changed(os.path.join(args.out, "text", "catalogue_rows.h"), rows_header(entries))
        write_if_changed(os.path.join(args.out, "app_text_entries.cpp"),
                         entries_source(chosen, entries, platform))
    except (TableError, OSError) as error:
        print(f"{args.table}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
