#!/bin/sh
# Compiles the tiny Japanese test dictionary: the words of words.csv, whose
# features are "head,pron,kana", with IPADIC's character categories and
# unknown-word definitions (so the category order is IPADIC's) and a zero
# connection matrix wide enough for IPADIC's unknown-word contexts.
# Usage: make_japanese_test_dictionary.sh <words.csv> <ipadic source folder> <output folder>
set -eu
words=$1
ipadic=$2
out=$3
work=$out.src
rm -rf "$work"
mkdir -p "$work" "$out"
iconv -f euc-jp -t utf-8 "$ipadic/char.def" >"$work/char.def"
iconv -f euc-jp -t utf-8 "$ipadic/unk.def" >"$work/unk.def"
cp "$words" "$work/words.csv"
echo "1316 1316" >"$work/matrix.def"
printf 'cost-factor = 800\nbos-feature = BOS/EOS,*,*\nconfig-charset = UTF-8\n' >"$work/dicrc"
/usr/lib/mecab/mecab-dict-index -d "$work" -o "$out" -f utf-8 -t utf-8 >/dev/null
printf '東京都\n' >"$out/ja_words.txt"
