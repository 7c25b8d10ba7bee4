/*
 * Turns a Speaker into a detached value whose text id has become a 64-bit number. The copy owns
 * its strings and vectors, so later changes to the Speaker do not show in it.
 */
#include "Korvane/Diarizer/Speakers/SendableSpeaker.h"

#include "Korvane/Diarizer/Speakers/Speaker.h"
#include "Korvane/Diarizer/Speakers/SpeakerIdNumber.h"

#include <bit>
#include <limits>

namespace korvane {

namespace {

// "7" and "+7" both give 7, and "-3" stays negative; text such as "guest" falls through to the
// hash.
std::int64_t numericId(const std::string& id) {
    if (auto number = speakerIdNumber(id)) return *number;
    const auto hash = std::bit_cast<std::int64_t>(static_cast<std::uint64_t>(std::hash<std::string>{}(id)));
    // The most negative hash has no positive counterpart.
    if (hash == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    // The minimum was handled above, so this negation cannot overflow.
    return hash < 0 ? -hash : hash;
}

} // namespace

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : id(numericId(speaker.id())), name(speaker.name), duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding), createdAt(speaker.createdAt), updatedAt(speaker.updatedAt) {}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 platform::foundation::Date createdAt, platform::foundation::Date updatedAt)
    : id(id), name(std::move(name)), duration(duration), mainEmbedding(std::move(mainEmbedding)), createdAt(createdAt),
      updatedAt(updatedAt) {}

// An unnamed speaker with id 7 reads "Speaker #7".
std::string SendableSpeaker::label() const {
    return name.empty() ? "Speaker #" + std::to_string(id) : name;
}

} // namespace korvane
