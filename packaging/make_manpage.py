#!/usr/bin/python3
"""Writes a man page (roff, gzip-compressed) from a program's usage text and sections of
docs/DEPLOY.md, so that the pages say what the program and the deployment guide say.

make_manpage.py --name NAME --summary TEXT --out FILE.1.gz --deploy DEPLOY.md
                [--section TITLE]... -- COMMAND...
COMMAND is run and what it prints (standard output and error, any exit status) is the usage
text. Each --section is a "## TITLE" of DEPLOY.md (matched at its start) taken with its
subsections.
"""

import argparse
import gzip
import re
import subprocess
import sys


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


def literal(lines):
    out = [".nf", ".RS 2"]
    out += [roff_line(line.replace("\\", "\\e")) for line in lines]
    return out + [".RE", ".fi"]


def markdown_to_roff(lines):
    out = []
    paragraph = []  # lines of a paragraph or of a list item
    item = False  # the paragraph is a list item
    block = None  # lines of a fenced code block

    def flush():
        nonlocal item
        if paragraph:
            out.append(".IP \\(bu 2" if item else ".PP")
            out.extend(roff_line(roff_text(p)) for p in paragraph)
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


def sections(deploy, titles):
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
    ap.add_argument("--section", action="append", default=[])
    ap.add_argument("--version", default="")
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()

    run = subprocess.run(args.command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, timeout=30)
    usage = run.stdout.rstrip("\n").splitlines()
    if not usage:
        sys.exit("make_manpage.py: %s printed no usage text" % args.command[0])
    page = ['.TH "%s" 1 "" "brenso %s" "brenso manual"' % (args.name.upper(), args.version),
            ".SH NAME", "%s \\- %s" % (args.name.replace("_", "\\_"), roff_text(args.summary)),
            ".SH USAGE"]
    page += literal(usage)
    page += markdown_to_roff(sections(args.deploy, args.section))
    page += [".SH SEE ALSO",
             "brenso_sender(1), brenso_receiver(1), brenso_camera(1), brenso_monitor(1)"]
    with gzip.GzipFile(args.out, "wb", mtime=0) as f:
        f.write(("\n".join(page) + "\n").encode())


if __name__ == "__main__":
    main()
