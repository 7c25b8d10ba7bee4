#!/usr/bin/env python3
"""Writes the English word-class lexicon of the lexical tagger.

Usage: make_word_classes.py WORDNET_FOLDER OUTPUT

Every single word of WordNet's four indexes (collocations, written with "_",
are left out) and every inflected form of its exception lists, with the
classes it can take: "n" noun, "v" verb, "a" adjective, "r" adverb. One line
per word, "<word>\t<classes>", sorted by the bytes of the word so that the
tagger can search the file as it lies in memory; the lines before the first
word carry the format's name and WordNet's licence (as the indexes carry
it), which asks that its notice travel with every copy.
"""

import os
import sys

FORMAT_LINE = "# velmora english word classes 1"
CLASS_ORDER = "nvar"
PARTS = [("noun", "n"), ("verb", "v"), ("adj", "a"), ("adv", "r")]


def add(classes, word, letter):
    if not word or word.startswith("#") or any(c.isspace() for c in word) or "_" in word:
        return
    classes.setdefault(word, set()).add(letter)


def main():
    folder, output = sys.argv[1:3]
    classes = {}
    license_lines = []
    for part, letter in PARTS:
        with open(os.path.join(folder, "index." + part), encoding="utf-8") as index:
            for line in index:
                # The index opens with its licence, each line indented and
                # numbered.
                if line.startswith(" "):
                    if part == "noun":
                        numbered = line.strip().split(" ", 1)
                        license_lines.append(numbered[1] if len(numbered) == 2 else "")
                    continue
                add(classes, line.split(" ", 1)[0], letter)
        with open(os.path.join(folder, part + ".exc"), encoding="utf-8") as exceptions:
            for line in exceptions:
                fields = line.split()
                if len(fields) >= 2:
                    add(classes, fields[0], letter)

    lines = [FORMAT_LINE,
             "# Made from WordNet 3.0 (Debian's wordnet-base); its licence follows.",
             "#"]
    lines += [("# " + text).rstrip() for text in license_lines]
    words = sorted(classes, key=lambda word: word.encode("utf-8"))
    lines += [word + "\t" + "".join(c for c in CLASS_ORDER if c in classes[word]) for word in words]

    temporary = output + ".partial"
    with open(temporary, "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines) + "\n")
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
