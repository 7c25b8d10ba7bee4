#!/usr/bin/python3
"""Builds the LuxTTS English lexicon from Debian's copy of the CMU
pronouncing dictionary.

    make_luxtts_lexicon.py <cmudict-en-us.dict> <festival cmudict.out> <overlay.tsv> <output>

The pocketsphinx copy gives the words and their phones but no stress, so
each word's stress pattern comes from Festival's copy of the same dictionary
when it lists the word with as many vowels; otherwise the first vowel takes
the primary stress. Variant pronunciations ("word(2)") are left out. The
hand-written overlay follows the generated lines, so its rows (weak forms
and the like) win. The output is "word<TAB>mid" lines (overlay rows carry
more columns), UTF-8, compressed as raw DEFLATE without a header.
"""

import re
import sys
import zlib

VOWELS = {
    "AA": "ɑː", "AE": "æ", "AO": "ɔː", "AW": "aʊ", "AY": "aɪ", "EH": "ɛ", "EY": "eɪ",
    "IH": "ɪ", "IY": "iː", "OW": "oʊ", "OY": "ɔɪ", "UH": "ʊ", "UW": "uː",
}
CONSONANTS = {
    "B": "b", "CH": "tʃ", "D": "d", "DH": "ð", "F": "f", "G": "ɡ", "HH": "h", "JH": "dʒ",
    "K": "k", "L": "l", "M": "m", "N": "n", "NG": "ŋ", "P": "p", "R": "ɹ", "S": "s",
    "SH": "ʃ", "T": "t", "TH": "θ", "V": "v", "W": "w", "Y": "j", "Z": "z", "ZH": "ʒ",
}
FESTIVAL_VOWELS = {"aa", "ae", "ah", "ao", "aw", "ax", "ay", "eh", "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw"}
MARKS = {0: "", 1: "ˈ", 2: "ˌ"}


def vowel_ipa(phone, stress):
    if phone == "AH":
        return "ʌ" if stress else "ə"
    if phone == "ER":
        return "ɜː" if stress else "ɚ"
    return VOWELS[phone]


def festival_stresses(path):
    """Word to the readings Festival lists: (vowels, one stress digit per vowel)."""
    patterns = {}
    entry = re.compile(r'^\("((?:[^"\\]|\\.)*)" \S+ \((.*)\)\)$')
    syllable = re.compile(r"\(\(([^()]*)\) ([0-9])\)")
    with open(path, encoding="latin-1") as source:
        for line in source:
            match = entry.match(line.strip())
            if not match:
                continue
            word = match.group(1).lower()
            vowels, stresses = [], []
            for phones, stress in syllable.findall(match.group(2)):
                for phone in phones.split():
                    if phone in FESTIVAL_VOWELS:
                        vowels.append("AH" if phone == "ax" else phone.upper())
                        stresses.append(int(stress))
            patterns.setdefault(word, []).append((vowels, stresses))
    return patterns


def pronunciation(phones, stresses):
    text = []
    vowel = 0
    for phone in phones:
        if phone in VOWELS or phone in ("AH", "ER"):
            stress = stresses[vowel] if stresses else (1 if vowel == 0 else 0)
            vowel += 1
            text.append(MARKS[stress] + vowel_ipa(phone, stress))
        else:
            text.append(CONSONANTS[phone])
    return "".join(text)


def main():
    dictionary, festival, overlay, output = sys.argv[1:5]
    patterns = festival_stresses(festival)
    lines = []
    with open(dictionary, encoding="utf-8") as source:
        for line in source:
            fields = line.split()
            if len(fields) < 2 or "(" in fields[0]:
                continue
            word, phones = fields[0], [phone.rstrip("012") for phone in fields[1:]]
            if any(p not in VOWELS and p not in CONSONANTS and p not in ("AH", "ER") for p in phones):
                continue
            vowels = [p for p in phones if p in VOWELS or p in ("AH", "ER")]
            # The reading with the same vowels, else one with as many; a
            # stressed one first, as Festival lists function words both ways.
            readings = [r for r in patterns.get(word, []) if len(r[1]) == len(vowels) and max(r[1], default=0) > 0]
            same = [r for r in readings if r[0] == vowels]
            stresses = (same or readings or [(None, None)])[0][1]
            lines.append(word + "\t" + pronunciation(phones, stresses))
    with open(overlay, encoding="utf-8") as source:
        for line in source:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                lines.append(line)
    text = ("\n".join(lines) + "\n").encode("utf-8")
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    with open(output, "wb") as target:
        target.write(compressor.compress(text) + compressor.flush())


if __name__ == "__main__":
    main()
