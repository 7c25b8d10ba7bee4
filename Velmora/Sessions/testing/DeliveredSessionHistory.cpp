/*
 * Fills a folder with made-up delivered sessions and answers them as a list, newest first. write()
 * works out one time step from the count, then for each index builds a record, makes its folder
 * and puts the two transcripts and the encoded record there through writeNewFile(). The texts come
 * from transcript(), which turns the index into a choice from the word tables with no random part,
 * so the text at a given position can be worked out again. The ids are random, so the folder names
 * differ from run to run.
 */
#include "Velmora/Sessions/testing/DeliveredSessionHistory.h"

#include "Velmora/Domain/SessionMetadata.h"
#include "Velmora/Sessions/SessionStore.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string_view>

namespace velmora::testing {

namespace fs = std::filesystem;
using platform::foundation::Date;
using platform::foundation::PosixError;
using platform::foundation::Uuid;

namespace {

// The blank at the end belongs to the opening, because transcript() joins it to the action
// directly; the empty opening then leaves no blank in front. The groups below are joined with a
// blank between them.
constexpr std::array<std::string_view, 8> openings{"",       "Please ",     "Could you ",       "Remember to ",
                                                   "Let's ", "We need to ", "Don't forget to ", "I'd like to "};
constexpr std::array<std::string_view, 10> actions{"send",   "review", "print",   "share",   "update",
                                                   "finish", "check",  "forward", "discuss", "prepare"};
constexpr std::array<std::string_view, 12> things{
    "the quarterly report", "the meeting notes",        "the draft contract",  "the budget spreadsheet",
    "the workshop slides",  "the new onboarding guide", "the March invoice",   "the test results",
    "the project timeline", "the release checklist",    "the customer survey", "the travel plan"};
constexpr std::array<std::string_view, 10> people{
    "with Dana",  "for the design team", "with Marcus", "for our new colleague",   "with the support team", "for Priya",
    "with legal", "for the board",       "with Tomás",  "for everyone on the list"};
constexpr std::array<std::string_view, 8> times{
    "before Friday", "by the end of the day", "tomorrow morning", "after lunch",
    "next Tuesday",  "before the call",       "this afternoon",   "on Monday"};
constexpr std::array<std::string_view, 6> afterthoughts{"Thanks a lot.",
                                                        "It should not take long.",
                                                        "Let me know if anything is missing.",
                                                        "The numbers changed again.",
                                                        "I will be out of the office on Thursday.",
                                                        "Call me if it gets complicated."};

// Where the sessions were dictated, as the desktop names them.
struct Target {
    std::string_view name;
    std::string_view program;
};
// write() takes these in turn, and its direct deliveries follow the same cycle of six, so they all
// fall on the last entry. A table of another length would break that pairing.
constexpr std::array<Target, 6> targets{{{"gedit", "/usr/bin/gedit"},
                                         {"firefox-esr", "/usr/lib/firefox-esr/firefox-esr"},
                                         {"thunderbird", "/usr/lib/thunderbird/thunderbird"},
                                         {"soffice.bin", "/usr/lib/libreoffice/program/soffice.bin"},
                                         {"kate", "/usr/bin/kate"},
                                         {"code", "/usr/share/code/code"}}};

// Neighbouring sessions differ in every word group: the step is one in each
// digit of the combination (one group after the other, as transcript()
// takes them), and prime to their number, so it walks through every
// combination once.
constexpr std::size_t combinationStep = 1 + 8 * (1 + 10 * (1 + 12 * (1 + 10 * 1)));

// Writes all bytes to a file that must not exist yet, or throws; O_EXCL turns an existing file
// into EEXIST instead of overwriting it.
void writeNewFile(const fs::path& path, std::string_view bytes) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) throw PosixError::fromErrno();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        // Interrupted before a byte was written: the same remainder is tried again.
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            // Taken before close(), which may change errno. A count of 0 sets no errno, so it
            // becomes EIO rather than another round that might never end.
            const PosixError error = count == 0 ? PosixError(EIO) : PosixError::fromErrno();
            ::close(descriptor);
            throw error;
        }
        written += static_cast<std::size_t>(count);
    }
    // Some file systems report a failed write only at the close.
    if (::close(descriptor) != 0) throw PosixError::fromErrno();
}

} // namespace

// Reads the combination as a number whose digits have the bases 8, 10, 12, 10 and 8, lowest first.
// For 1 the combination is 10649, all five digits are 1, and the text is "Please review the
// meeting notes for the design team by the end of the day."
std::string DeliveredSessionHistory::transcript(std::size_t newerOnes) {
    // 8 * 10 * 12 * 10 * 8 = 76800. A word added to a group changes the product, and
    // combinationStep has to follow the new sizes too.
    static_assert(openings.size() * actions.size() * things.size() * people.size() * times.size() ==
                  distinctTranscripts);
    // Reducing the index first keeps the product below 76800 * 10649, about 818 million, whatever
    // index is passed.
    std::size_t combination = (newerOnes % distinctTranscripts) * combinationStep % distinctTranscripts;
    const auto take = [&](const auto& words) {
        const std::string_view word = words[combination % words.size()];
        combination /= words.size();
        return word;
    };
    // One word group after the other: the order of the groups is the order
    // of the digits.
    const std::string_view opening = take(openings);
    const std::string_view action = take(actions);
    const std::string_view thing = take(things);
    const std::string_view person = take(people);
    const std::string_view time = take(times);
    std::string sentence = std::string(opening) + std::string(action) + " " + std::string(thing) + " " +
                           std::string(person) + " " + std::string(time);
    // Matters for the empty opening, where the sentence starts with a lowercase action. The cast
    // keeps a negative char away from toupper(), which is undefined for it.
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    sentence += opening == "Could you " ? "?" : ".";
    // Sessions 0, 3, 6 and so on get a second sentence; the six take turns, so session 18 has the
    // one of session 0 again.
    if (newerOnes % 3 == 0) sentence += " " + std::string(afterthoughts[newerOnes / 3 % afterthoughts.size()]);
    return sentence;
}

DeliveredSessionHistory DeliveredSessionHistory::write(const fs::path& root, std::size_t count, Date now) {
    platform::foundation::createPrivateDirectories(root);
    DeliveredSessionHistory history;
    history.sessions_.reserve(count);
    // Whole seconds, as the records keep them, a second apart at least.
    const double newest = std::floor(now.timeIntervalSinceReferenceDate) - 60;
    // With 1000 sessions the step is 431 seconds, with 50,000 it is 8. Above 431,880 sessions the
    // minimum of one second applies and the history grows longer than spanSeconds. Zero or one
    // session needs no step, and a count of 0 is never divided by.
    const double spacing = count > 1 ? std::max(1.0, std::floor((spanSeconds - 120) / static_cast<double>(count))) : 0;
    for (std::size_t index = 0; index < count; ++index) {
        const Target& target = targets[index % targets.size()];
        const bool direct = index % 6 == 5;
        SessionMetadata record;
        record.id = Uuid::random();
        record.updatedAt = Date{newest - spacing * static_cast<double>(index)};
        record.completedAt = record.updatedAt;
        // Begun 4 to 23 seconds before it was delivered.
        record.createdAt = Date{record.updatedAt.timeIntervalSinceReferenceDate - 4 - static_cast<double>(index % 20)};
        record.phase = DictationPhase::delivered;
        record.targetBundleIdentifier = std::string(target.program);
        record.targetApplicationName = std::string(target.name);
        // The remainder is taken before the addition, so the ids lie between 1200 and 31199; index
        // 1000 gives 8200.
        record.targetProcessIdentifier = static_cast<int32_t>(1200 + index * 37 % 30000);
        record.localeIdentifier = "en-US";
        record.languageSegments = std::vector<RecordingLanguageSegment>{{Uuid::random(), "en-US", 0}};
        record.vocabulary = std::vector<std::string>{};
        // Index 0 is the newest session, so the index is also the number of newer ones.
        record.rawTranscript = transcript(index);
        record.finalTranscript = record.rawTranscript;
        record.transcriptionEngine = "parakeet-v3";
        record.deliveryDescription = "Inserted and copied to the clipboard.";
        record.deliveryDiagnosticCode = direct ? "ax-direct" : "paste-verified";
        record.deliveryDiagnosticDetail = record.deliveryDiagnosticCode;

        const fs::path folder = root / record.id.uuidString();
        // The folder has to exist before its files. An exception here or below leaves the sessions
        // already written on the drive.
        if (::mkdir(folder.c_str(), 0700) != 0) throw PosixError::fromErrno();
        writeNewFile(folder / "transcript-raw.txt", *record.rawTranscript);
        writeNewFile(folder / "transcript-final.txt", *record.finalTranscript);
        writeNewFile(folder / "metadata.json", SessionStore::encode(record));
        history.sessions_.push_back({record.id, *record.finalTranscript, record.updatedAt});
    }
    return history;
}

} // namespace velmora::testing
