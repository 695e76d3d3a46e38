#!/usr/bin/env python3
"""The ARM images' line coverage over the runs of the emulated board that left a profile.

Every run of lpc2378-emu with LPC2378_EMU_PROFILE_DIR set writes its profile (callgrind's
format) into that folder; the profile lists every source line with code of the image, those that
never ran at cost 0. This script merges the profiles of each image and prints, per source folder
of the project, the lines with code that ran against the lines with code, for each image and for
both together (a line counts once however many images hold it).

Usage: arm_coverage.py clear FOLDER          empties FOLDER of profiles (before the suite)
       arm_coverage.py report FOLDER SOURCE  the table; exit 77 where no profile is there
"""
import os
import sys

FOLDERS = ["app", "net", "sys", "console", "drivers", "startup", "util"]
OTHER = "(other)"
SUFFIX = ".callgrind"


class Malformed(Exception):
    pass


class Incomplete(Exception):
    """A profile without its totals line: its run could not write it to the end (a full disk)."""


def read_profile(path):
    """The image (from cmd:) and {(file, line): ran} of one profile."""
    image = None
    lines = {}
    names = {}
    current = None
    body = False
    calls_pending = False
    with open(path, encoding="utf-8", errors="replace") as f:
        content = f.read().split("\n")
    if not any(text.startswith("totals:") for text in content[-3:]):
        raise Incomplete(path)
    for number, text in enumerate(content, 1):
        if not body:
            if text.startswith("cmd:"):
                image = os.path.basename(text[4:].strip())
                image = image[:-4] if image.endswith(".elf") else image
            body = text.startswith("events:")
            continue
        if not text or text.startswith("#"):
            continue
        key, sep, value = text.partition("=")
        if sep and key in ("fl", "fi", "fe", "cfl", "cfi", "fn", "cfn"):
            name = value
            if value.startswith("("):
                ident, _, given = value.partition(")")
                ident = (key.lstrip("c")[:2] == "fn", ident)
                if given.strip():
                    names[ident] = given.strip()
                name = names.get(ident)
                if name is None:
                    raise Malformed(f"{path}:{number}: name {value} used before it is given")
            if key in ("fl", "fi", "fe"):
                current = name
            continue
        if sep and key == "calls":
            calls_pending = True
            continue
        if text.startswith("totals:") or text.startswith("summary:"):
            continue
        fields = text.split()
        if len(fields) != 3 or not all(x.isdigit() for x in fields):
            raise Malformed(f"{path}:{number}: not a cost line: {text!r}")
        if calls_pending:  # the inclusive cost of a call: no line of its own
            calls_pending = False
            continue
        if current is None:
            raise Malformed(f"{path}:{number}: cost before any file")
        line = int(fields[0])
        if line > 0:
            where = (current, line)
            lines[where] = lines.get(where, False) or int(fields[1]) > 0
    if image is None:
        raise Malformed(f"{path}: no cmd: line")
    return image, lines


def folder_of(path, source):
    relative = os.path.relpath(os.path.normpath(path), source)
    first = relative.split(os.sep)[0]
    return first + "/" if first in FOLDERS and not relative.startswith("..") else OTHER


def merge(profiles):
    """{image: {(file, line): ran}} over all profiles, the runs per image, and how many profiles
    were left out as incomplete."""
    images = {}
    runs = {}
    incomplete = 0
    for path in profiles:
        try:
            image, lines = read_profile(path)
        except Incomplete:
            incomplete += 1
            continue
        merged = images.setdefault(image, {})
        runs[image] = runs.get(image, 0) + 1
        for where, ran in lines.items():
            merged[where] = merged.get(where, False) or ran
    return images, runs, incomplete


def table(images, source):
    columns = sorted(images)
    both = {}
    for lines in images.values():
        for where, ran in lines.items():
            both[where] = both.get(where, False) or ran
    columns_lines = [images[c] for c in columns] + [both]
    heads = columns + ["both"]
    rows = []
    for folder in [f + "/" for f in FOLDERS] + [OTHER, "all"]:
        cells = []
        for lines in columns_lines:
            chosen = [ran for where, ran in lines.items() if folder == "all" or folder_of(where[0], source) == folder]
            cells.append((sum(chosen), len(chosen)))
        if folder == OTHER and all(total == 0 for _, total in cells):
            continue
        rows.append((folder, cells))
    out = ["ARM line coverage (lines with code that ran / lines with code)",
           "%-10s" % "folder" + "".join("%24s" % h for h in heads)]
    for folder, cells in rows:
        text = "%-10s" % folder
        for ran, total in cells:
            share = "%5.1f %%" % (100.0 * ran / total) if total else "    -  "
            text += "%24s" % ("%d / %d  %s" % (ran, total, share))
        out.append(text)
    return "\n".join(out)


def profiles_in(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(SUFFIX))


def main(argv):
    if len(argv) == 3 and argv[1] == "clear":
        os.makedirs(argv[2], exist_ok=True)
        for path in profiles_in(argv[2]):
            os.remove(path)
        return 0
    if len(argv) != 4 or argv[1] != "report":
        print(__doc__, file=sys.stderr)
        return 2
    profiles = profiles_in(argv[2])
    if not profiles:
        print("skipped: no profile of the emulated board in " + argv[2] + " (no emulator run of the suite)")
        return 77
    try:
        images, runs, incomplete = merge(profiles)
    except (Malformed, OSError) as error:
        print("FAIL: " + str(error))
        return 1
    print("runs: " + ", ".join("%s %d" % (image, runs[image]) for image in sorted(runs)) +
          ("; %d profile(s) cut short by their run's write error left out" % incomplete if incomplete else ""))
    print(table(images, os.path.abspath(argv[3])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
