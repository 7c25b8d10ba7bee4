#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace korvane {

// How large a file of a model folder that is read whole may be. Model
// folders come from the hub or from wherever a caller points; a file far
// past what its kind holds is refused before it is read, so that what a
// load costs stays bounded whatever stands there.
struct ModelFileLimits {
    // Configurations and other small records: architecture and state
    // descriptions, voice styles, speaker samples, character indexers. A few
    // kilobytes to a few hundred in every model known.
    static constexpr std::size_t configurationBytes = std::size_t{16} << 20;
    // Vocabularies, tokenizers, merges, SentencePiece models, lexicons, word
    // lists, custom vocabularies and parameter tables written as JSON. The
    // largest known, a tokenizer of a quarter-million pieces, is some 30 MB.
    static constexpr std::size_t vocabularyBytes = std::size_t{128} << 20;
    // Tensors read whole into memory: embedding tables, voices, initial
    // states. The largest known, a speech-token table set, is about 50 MB.
    static constexpr std::size_t tensorBytes = std::size_t{512} << 20;
    // A revision marker or a download's validator: one short line.
    static constexpr std::size_t markerBytes = std::size_t{64} << 10;
};

// The whole content of a model's file: a regular file (a link is followed,
// as a model folder may be linked into place) of at most `maximumBytes`. A
// FIFO or a device under the name is never opened. Throws PosixError as
// platform::foundation::readRegularFileContents does, but a file past the
// limit as std::filesystem::filesystem_error (EFBIG) that names the file and
// the limit.
std::string readModelFile(const std::filesystem::path& file, std::size_t maximumBytes);

} // namespace korvane
