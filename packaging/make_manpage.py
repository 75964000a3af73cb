#!/usr/bin/python3
"""Writes a man page (roff, gzip-compressed) from a program's help text, a page supplement and
sections of docs/DEPLOY.md, so that the page says what the program and the deployment guide say.

make_manpage.py --name NAME --summary TEXT --out FILE.1.gz --deploy DEPLOY.md
                [--supplement NAME.md] [--section TITLE]... [--see-also PAGE]...
                [--version V] [--date D] -- COMMAND...
COMMAND is run and what it prints (standard output and error, any exit status) is the help
text. It gives the page's SYNOPSIS (its "Usage" line), DESCRIPTION (its prose), OPTIONS (its
table of options, one entry per option in the order and words of the help text) and EXIT STATUS
(from "Exit status:" to the end of that paragraph). The supplement, in the guide's Markdown,
adds to these and gives the rest ("## FILES", and "## EXIT STATUS" or "## DESCRIPTION" where
the help text has none); each "## TITLE" of it is appended to the section of that title. Each
--section is a "## TITLE" of DEPLOY.md (matched at its start) taken with its subsections.
"""

import argparse
import gzip
import re
import subprocess
import sys
import textwrap

# The sections every page has, in this order; the guide's chapters follow, SEE ALSO ends it.
REQUIRED = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES"]


def roff_text(text):
    text = text.replace("\\", "\\e")
    # Inline markup of the guide: `code` in bold, **strong** in bold, links as their text.
    text = re.sub(r"`([^`]+)`", r"\\fB\1\\fR", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    return text


def roff_line(text):
    """A line that starts with a dot or an apostrophe would be read as a request. Characters
    beyond ASCII (the guide's dashes, the multiplication sign, micro) go as named code points:
    troff reads its input as Latin-1 and would print the UTF-8 bytes as garbage."""
    text = "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)
    return "\\&" + text if text[:1] in (".", "'") else text


def help_text(text):
    """Help text as running roff text: an option word's dash is a minus sign, so that it can be
    searched for and copied."""
    text = text.replace("\\", "\\e")
    return re.sub(r"(?<![\w-])(--?)(?=[A-Za-z])", lambda m: "\\-" * len(m.group(1)), text)


def filled(lines):
    """A paragraph's roff text as source lines of at most 80 columns (roff fills them anew)."""
    text = " ".join(l.strip() for l in lines)
    # A word longer than a line (a list of CSV columns) would stick out: its commas get a space.
    text = re.sub(r"\S{60,}", lambda m: m.group(0).replace(",", ", "), text)
    return [roff_line(l) for l in textwrap.wrap(text, 79, break_long_words=False,
                                                 break_on_hyphens=False)]


def literal(lines, escape=lambda line: line.replace("\\", "\\e")):
    out = [".nf", ".RS 2"]
    out += [roff_line(escape(line)) for line in lines]
    return out + [".RE", ".fi"]


def markdown_to_roff(lines):
    out = []
    paragraph = []  # lines of a paragraph or of a list item
    item = False  # the paragraph is a list item
    block = None  # lines of a fenced code block

    def flush():
        nonlocal item
        if paragraph:
            if item:
                out.append(".IP \\(bu 2")
            elif not (out and out[-1].startswith((".SH", ".SS"))):
                out.append(".PP")  # a heading starts a paragraph itself
            out.extend(filled([roff_text(p) for p in paragraph]))
            paragraph.clear()
        item = False

    for raw in lines:
        line = raw.rstrip("\n")
        if block is not None:
            if line.startswith("```"):
                out.extend(literal(block))
                block = None
            else:
                block.append(line)
        elif line.startswith("```"):
            flush()
            block = []
        elif line.startswith("#"):
            flush()
            title = roff_text(line.lstrip("#").strip())
            out.append((".SH " if line.startswith("## ") else ".SS ") + title)
        elif (line.startswith("    ") and not item) or line.startswith("|"):
            flush()
            # Indented code and tables stay as written; consecutive lines form one block.
            if out[-2:] == [".RE", ".fi"]:
                out[-2:] = [roff_line(line.replace("\\", "\\e")), ".RE", ".fi"]
            else:
                out.extend(literal([line]))
        elif re.match(r"^[-*] ", line):
            flush()
            item = True
            paragraph.append(line[2:].strip())
        elif line.strip() == "":
            flush()
        elif line.startswith("!["):
            continue  # pictures do not reach a terminal
        else:
            paragraph.append(line.strip())
    flush()
    return out


# An entry of an option table: a term indented by one to four spaces, then " : " and its text
# (the programs' own style, whose terms may also be operands such as "auth"), or a term of
# option words followed by two spaces and its text or by nothing (the tools' and argparse's).
COLON_ENTRY = re.compile(r"^( {1,4})([-\w][^:]*?)\s+:\s+(.*)$")
SPACED_ENTRY = re.compile(r"^( {1,4})(--?[A-Za-z?][^ ]*(?:,? [^ ]+)*?)(?: {2,}(.*))?$")


def option_entry(line):
    for pattern in (COLON_ENTRY, SPACED_ENTRY):
        m = pattern.match(line)
        if m and (pattern is SPACED_ENTRY or "  " not in m.group(2)):
            return len(m.group(1)), m.group(2).strip(), (m.group(3) or "").strip()
    return None


def split_help(lines):
    """The help text's parts: synopsis lines, description paragraphs (lists of lines),
    option items (("entry", term, text lines) or ("text", line)) and exit status lines."""
    synopsis, description, options, exit_status = [], [], [], []
    lines = [l.rstrip() for l in lines]
    # "Exit status:" to the end of its paragraph; what comes before it on its line stays.
    for i, line in enumerate(lines):
        at = line.find("Exit status:")
        if at >= 0:
            end = next((j for j in range(i, len(lines)) if not lines[j].strip()), len(lines))
            exit_status = [line[at + len("Exit status:"):].strip()]
            exit_status += [l.strip() for l in lines[i + 1:end]]
            lines = lines[:i] + ([line[:at].rstrip()] if line[:at].strip() else []) + lines[end:]
            break
    # The usage line; "Usage :" alone has the command on the next line.
    i = next((i for i, l in enumerate(lines) if re.match(r"(?i)\s*usage\s*:", l)), None)
    if i is not None:
        rest = re.sub(r"(?i)^\s*usage\s*:\s*", "", lines[i])
        end = i + 1
        if not rest and end < len(lines):
            rest, end = lines[end].strip().lstrip(">"), end + 1
        synopsis = [rest]
        while end < len(lines) and lines[end].startswith("     ") and not option_entry(lines[end]):
            synopsis.append(lines[end].strip())
            end += 1
        lines = lines[:i] + lines[end:]

    paragraph = []
    entry = None  # (indent, term, text lines) while its continuation lines may follow
    in_table = False  # in a paragraph that holds entries: its other lines are its headings
    for n, line in enumerate(lines):
        parsed = option_entry(line)
        following = lines[n + 1] if n + 1 < len(lines) else ""
        if not line.strip():
            entry = None
            in_table = False
            if paragraph:
                description.append(paragraph)
                paragraph = []
        elif parsed:
            indent, term, text = parsed
            entry = (indent, term, [text] if text else [])
            options.append(("entry",) + entry[1:])
            in_table = True
        elif entry and len(line) - len(line.lstrip()) > entry[0] + 1:
            entry[2].append(line.strip())
        elif line.strip() in (".", "options:", "optional arguments:"):
            continue  # the table's ellipsis, argparse's heading: nothing to say on a page
        elif in_table or (line.rstrip().endswith(":") and option_entry(following)):
            # A heading inside the table, or one directly above it.
            entry = None
            options.append(("text", line.strip()))
        else:
            paragraph.append(line)
    if paragraph:
        description.append(paragraph)
    return synopsis, description, options, exit_status


def bold_words(term):
    """Option words bold, their arguments italic, as man pages write them."""
    words = re.split(r"(\s+|,\s*)", term)
    out = []
    for w in words:
        if not w.strip() or w.strip() == ",":
            out.append(w)
        elif w.startswith("-"):
            out.append("\\fB%s\\fR" % help_text(w))
        else:
            out.append("\\fI%s\\fR" % help_text(w))
    return "".join(out)


def help_paragraph(lines):
    """Prose lines are filled; indented lines (examples, formats) stay as printed."""
    out = []
    prose = []
    for line in lines:
        if line.startswith("  "):
            if prose:
                out += [".PP"] + filled([help_text(p) for p in prose])
                prose = []
            out += literal([line.strip()], help_text)
        else:
            prose.append(line)
    if prose:
        out += [".PP"] + filled([help_text(p) for p in prose])
    return out


def help_sections(usage):
    synopsis, description, options, exit_status = split_help(usage)
    sections = {}
    if synopsis:
        # Filled, so that a long command line wraps at the terminal's width.
        sections["SYNOPSIS"] = filled([bold_words_synopsis(" ".join(synopsis))])
    sections["DESCRIPTION"] = [l for p in description for l in help_paragraph(p)]
    body = []
    for item in options:
        if item[0] == "entry":
            body += [".TP", roff_line(bold_words(item[1]))]
            body += filled([help_text(t) for t in item[2]]) or ["\\&"]
        else:
            body += [".PP", roff_line(help_text(item[1]))]
    sections["OPTIONS"] = body
    if exit_status:
        sections["EXIT STATUS"] = [".PP"] + filled([help_text(l) for l in exit_status])
    return sections


def bold_words_synopsis(line):
    """The program's name bold, option words bold, the rest as printed."""
    name, _, rest = line.partition(" ")
    return "\\fB%s\\fR %s" % (help_text(name), help_text(rest))


def supplement_sections(path):
    if not path:
        return {}
    with open(path) as f:
        lines = f.readlines()
    sections, title = {}, None
    for line in lines:
        if line.startswith("## "):
            title = line[3:].strip().upper()
            sections[title] = []
        elif title:
            sections[title].append(line)
    return {t: markdown_to_roff(body) for t, body in sections.items()}


def deploy_sections(deploy, titles):
    with open(deploy) as f:
        lines = f.readlines()
    chosen = []
    for title in titles:
        start = next((i for i, l in enumerate(lines)
                      if l.startswith("## ") and l[3:].strip().startswith(title)), None)
        if start is None:
            sys.exit("make_manpage.py: no section '## %s' in %s" % (title, deploy))
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")),
                   len(lines))
        chosen += lines[start:end]
    return chosen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--summary", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--deploy", required=True)
    ap.add_argument("--supplement")
    ap.add_argument("--section", action="append", default=[])
    ap.add_argument("--see-also", action="append", default=[])
    ap.add_argument("--version", default="")
    ap.add_argument("--date", default="")
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()

    run = subprocess.run(args.command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, timeout=30)
    usage = run.stdout.rstrip("\n").splitlines()
    if not usage:
        sys.exit("make_manpage.py: %s printed no help text" % args.command[0])
    sections = help_sections(usage)
    for title, body in supplement_sections(args.supplement).items():
        sections[title] = sections.get(title, []) + body
    missing = [t for t in REQUIRED[1:] if not sections.get(t)]
    if missing:
        sys.exit("make_manpage.py: the page of %s has no %s (neither its help text nor %s)"
                 % (args.name, ", ".join(missing), args.supplement or "a supplement"))
    page = ['.TH "%s" 1 "%s" "brenso %s" "brenso manual"'
            % (args.name.upper(), args.date, args.version),
            ".SH NAME", "%s \\- %s" % (args.name.replace("_", "\\_"), roff_text(args.summary))]
    for title in REQUIRED[1:] + [t for t in sections if t not in REQUIRED + ["SEE ALSO"]]:
        body = sections[title]
        # A section starts a paragraph of its own.
        page += [".SH " + title] + (body[1:] if body[0] == ".PP" else body)
    page += markdown_to_roff(deploy_sections(args.deploy, args.section))
    see_also = [p for p in args.see_also if not p.startswith(args.name + "(")]
    page += [".SH SEE ALSO", ",\n".join("\\fB%s\\fR(%s" % tuple(p.split("(", 1))
                                        for p in see_also)]
    page += sections.get("SEE ALSO", [])
    with gzip.GzipFile(args.out, "wb", mtime=0) as f:
        f.write(("\n".join(page) + "\n").encode())


if __name__ == "__main__":
    main()
