// Writes the engine's built-in grammars at build time: each grammar as a
// gzip member named after it, and one C++ source that holds every member as
// a constant array.
//
//   text_normalization_grammar_generator <output folder>

#include "EnglishGrammars.h"
#include "LanguageGrammars.h"
#include "LanguageNumbers.h"
#include "WordGrammars.h"
#include "builder/GzipMember.h"
#include "builder/Transducer.h"
#include "fst/BuiltInGrammars.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using namespace textnorm;

// English brings a grammar of its own for each kind. The other languages share one verbalizer, and
// a post entry is answered by kind alone, whatever its language, so that the switch on language
// below has just classify left to choose.
builder::Transducer grammarFor(const BuiltInGrammar& stored) {
    if (stored.language == FstLanguage::en) {
        switch (stored.kind) {
        case GrammarKind::classify:
            return grammars::english::classify();
        case GrammarKind::verbalize:
            return grammars::english::verbalize();
        case GrammarKind::post:
            return grammars::english::post();
        }
    }
    if (stored.kind == GrammarKind::verbalize) return grammars::language::verbalize();
    if (stored.kind == GrammarKind::post) return grammars::language::hindiPost();
    switch (stored.language) {
    case FstLanguage::es:
        // The flag decides whether a space goes between digits read one by one: 007 becomes "cero
        // cero siete" here, but 零零七 in Mandarin, which is written without spaces.
        return grammars::language::classify(grammars::numbers::spanish, true);
    case FstLanguage::fr:
        return grammars::language::classify(grammars::numbers::french, true);
    case FstLanguage::de:
        return grammars::language::classify(grammars::numbers::german, true);
    case FstLanguage::zh:
        return grammars::language::classify(grammars::numbers::mandarin, false);
    case FstLanguage::ja:
        return grammars::language::classify(grammars::numbers::japanese, false);
    case FstLanguage::hi:
        return grammars::language::classify(grammars::numbers::hindi, true);
    case FstLanguage::en:
        break;
    }
    return {};
}

// Keeps the name up to its first dot, so "a.b.c" gives "a_fst"; a name without a dot is kept
// whole. The part kept must be unique among the stored grammars and fit for a C++ identifier, or
// the generated source will not compile.
std::string arrayName(std::string_view fileName) {
    std::string name(fileName.substr(0, fileName.find('.')));
    return name + "_fst";
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // The suffix is added to the full path, so both names lie in the same folder and the rename
    // stays within one file system. A run that stops midway leaves its partial bytes under this
    // name and not under the final one.
    const std::filesystem::path partial = path.string() + ".partial";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: text_normalization_grammar_generator <output folder>\n";
        return 64;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        std::string source = "// Written by text_normalization_grammar_generator at build time.\n"
                             "#include \"fst/BuiltInGrammars.h\"\n\n"
                             "namespace textnorm {\n\nnamespace {\n\n";
        // Filled alongside the arrays but appended after them, as the generated function refers to
        // arrays that must already be declared.
        std::string lookup;
        for (const BuiltInGrammar& stored : builtInGrammars) {
            // The file and the array are made from the same bytes, so the two copies of a grammar
            // cannot differ.
            const std::string member = builder::gzipMember(stored.fileName, grammarFor(stored).toBinary());
            writeFile(folder / std::string(stored.fileName), member);
            const std::string name = arrayName(stored.fileName);
            source += "constexpr unsigned char " + name + "[] = {";
            for (std::size_t index = 0; index < member.size(); ++index) {
                if (index % 20 == 0) source += "\n   ";
                // Room for the longest entry, " 255,": five characters and the closing NUL.
                // Without the cast to unsigned char, a byte above 127 could turn negative and
                // print as a far longer number.
                char byte[6];
                std::snprintf(byte, sizeof byte, " %u,", static_cast<unsigned char>(member[index]));
                source += byte;
            }
            source += "\n};\n\n";
            // The length comes from sizeof because compressed bytes may include zeros, which would
            // end a C string early.
            lookup += "    if (fileName == \"" + std::string(stored.fileName) +
                      "\") return {reinterpret_cast<const char*>(" + name + "), sizeof " + name + "};\n";
        }
        source += "} // namespace\n\nstd::string_view embeddedGrammarBytes(std::string_view fileName) {\n" + lookup +
                  "    return {};\n}\n\n} // namespace textnorm\n";
        // Written after the loop, so a grammar that throws leaves an earlier data source
        // untouched.
        writeFile(folder / "BuiltInGrammarData.cpp", source);
    } catch (const std::exception& error) {
        std::cerr << "text_normalization_grammar_generator: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
