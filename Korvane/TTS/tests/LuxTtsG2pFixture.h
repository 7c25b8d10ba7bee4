#pragma once

#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2p.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// Small hand-made G2P resources written by a test: a lexicon compressed as
// raw DEFLATE (as the shipped one is) and an auxiliary JSON file.
namespace korvane::testing {

inline std::string rawDeflate(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Letter names for a, b, c, i and n only; other letters have none.
inline constexpr const char* luxSmallLetters =
    R"("letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "i": "ˈaɪ", "n": "ˈɛn", "s": "ˈɛs"})";

// An auxiliary file with the given members, the letters above and empty
// members where none are given.
inline std::string luxAux(const std::string& phrases = "{}", const std::string& homographs = "{}",
                          const std::string& flagSets = "{}") {
    return "{\"phrases\": " + phrases + ", \"homographs\": " + homographs + ", \"flag_sets\": " + flagSets + ", " +
           luxSmallLetters + "}";
}

// A lexicon file of `lines` and an auxiliary file of `aux` in `folder`.
inline LuxTtsG2p makeLuxG2p(const std::filesystem::path& folder, const std::string& lines,
                            const std::string& aux = luxAux()) {
    writeBytes(folder / "lexicon.tsv.gz", rawDeflate(lines));
    writeBytes(folder / "aux.json", aux);
    return LuxTtsG2p(folder / "lexicon.tsv.gz", folder / "aux.json");
}

} // namespace korvane::testing
