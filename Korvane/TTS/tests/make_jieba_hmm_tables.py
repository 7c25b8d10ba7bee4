"""Writes the three Mandarin HMM table files from jieba's unknown-word model,
and jieba's own cut of a few sentences, for the segmentation tests.

Usage: make_jieba_hmm_tables.py <output folder>
"""
import os
import struct
import sys

import jieba.finalseg as finalseg

STATES = "BMES"
# jieba's "impossible" score does not fit a float; the readers' own score
# for a character without an entry does, and ranks the same.
FLOOR = -3.14e38

SENTENCES = [
    "我来到北京清华大学",
    "他来到了网易杭研大厦",
    "小明硕士毕业于中国科学院计算所",
    "今天天气很好我们去公园散步吧",
    "结婚的和尚未结婚的都来了",
]


def score(value):
    return struct.pack("<f", max(value, FLOOR))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "jieba_hmm_start.bin"), "wb") as f:
        f.write(b"".join(score(finalseg.start_P[s]) for s in STATES))
    with open(os.path.join(out, "jieba_hmm_trans.bin"), "wb") as f:
        f.write(b"".join(score(finalseg.trans_P[p].get(k, FLOOR)) for p in STATES for k in STATES))
    chars = sorted(set().union(*(finalseg.emit_P[s].keys() for s in STATES)), key=ord)
    with open(os.path.join(out, "jieba_hmm_emit.bin"), "wb") as f:
        for c in chars:
            f.write(struct.pack("<I", ord(c)))
            f.write(b"".join(score(finalseg.emit_P[s].get(c, FLOOR)) for s in STATES))
    with open(os.path.join(out, "jieba_finalseg_cuts.txt"), "w", encoding="utf-8") as f:
        for sentence in SENTENCES:
            f.write(sentence + "\t" + " ".join(finalseg.cut(sentence)) + "\n")


if __name__ == "__main__":
    main()
