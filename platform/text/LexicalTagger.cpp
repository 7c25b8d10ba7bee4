/*
 * Names the word class of the English word at a byte offset in a text, or gives nothing when its
 * rules do not decide. A stretch around the offset is broken into pieces by ICU; a number or a
 * word from the fixed table of closed-class words is answered straight away. For other words a
 * lexicon file gives the possible classes, and the neighbours in the same clause choose among
 * them. The break iterator and the lexicon are made at first use, once per tagger, and a failure
 * of either leaves the tagger working with less: without the iterator no word is tagged, without
 * the lexicon each open word counts as a noun.
 */
#include "platform/text/LexicalTagger.h"

#include "platform/text/WordClassLexicon.h"
#include "platform/unicode/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace platform::text {

namespace {

// What a closed-class word says about the word after it.
enum Role : unsigned { noRole = 0, introducesNoun = 1, introducesVerb = 2, subject = 4 };

// One entry of the fixed table: the single class the word is given wherever it stands, and what it
// tells about its neighbour.
struct ClosedClassWord {
    std::string_view word;
    LexicalClass lexicalClass;
    // A set of Role bits, tested with &. It is unsigned rather than Role because combining
    // enumerators with | gives an integer.
    unsigned roles;
};

// Sorted by their bytes, for a binary search.
constexpr ClosedClassWord closedClassWords[] = {
    {"a", LexicalClass::determiner, introducesNoun},
    {"about", LexicalClass::preposition, noRole},
    {"above", LexicalClass::preposition, noRole},
    {"across", LexicalClass::preposition, noRole},
    {"after", LexicalClass::preposition, noRole},
    {"against", LexicalClass::preposition, noRole},
    {"all", LexicalClass::determiner, introducesNoun},
    {"along", LexicalClass::preposition, noRole},
    {"although", LexicalClass::conjunction, noRole},
    {"am", LexicalClass::verb, noRole},
    {"among", LexicalClass::preposition, noRole},
    {"an", LexicalClass::determiner, introducesNoun},
    {"and", LexicalClass::conjunction, noRole},
    {"another", LexicalClass::determiner, introducesNoun},
    {"any", LexicalClass::determiner, introducesNoun},
    {"anybody", LexicalClass::pronoun, noRole},
    {"anyone", LexicalClass::pronoun, noRole},
    {"anything", LexicalClass::pronoun, noRole},
    {"are", LexicalClass::verb, noRole},
    {"aren't", LexicalClass::verb, noRole},
    {"around", LexicalClass::preposition, noRole},
    {"as", LexicalClass::preposition, noRole},
    {"at", LexicalClass::preposition, noRole},
    {"be", LexicalClass::verb, noRole},
    {"because", LexicalClass::conjunction, noRole},
    {"been", LexicalClass::verb, noRole},
    {"before", LexicalClass::preposition, noRole},
    {"behind", LexicalClass::preposition, noRole},
    {"being", LexicalClass::verb, noRole},
    {"below", LexicalClass::preposition, noRole},
    {"beneath", LexicalClass::preposition, noRole},
    {"beside", LexicalClass::preposition, noRole},
    {"besides", LexicalClass::preposition, noRole},
    {"between", LexicalClass::preposition, noRole},
    {"beyond", LexicalClass::preposition, noRole},
    {"billion", LexicalClass::number, noRole},
    {"both", LexicalClass::determiner, introducesNoun},
    {"but", LexicalClass::conjunction, noRole},
    {"by", LexicalClass::preposition, noRole},
    {"can", LexicalClass::verb, introducesVerb},
    {"can't", LexicalClass::verb, introducesVerb},
    {"cannot", LexicalClass::verb, introducesVerb},
    {"could", LexicalClass::verb, introducesVerb},
    {"couldn't", LexicalClass::verb, introducesVerb},
    {"despite", LexicalClass::preposition, noRole},
    {"did", LexicalClass::verb, introducesVerb},
    {"didn't", LexicalClass::verb, introducesVerb},
    {"do", LexicalClass::verb, introducesVerb},
    {"does", LexicalClass::verb, introducesVerb},
    {"doesn't", LexicalClass::verb, introducesVerb},
    {"don't", LexicalClass::verb, introducesVerb},
    {"down", LexicalClass::preposition, noRole},
    {"during", LexicalClass::preposition, noRole},
    {"each", LexicalClass::determiner, introducesNoun},
    {"eight", LexicalClass::number, noRole},
    {"eighteen", LexicalClass::number, noRole},
    {"eighty", LexicalClass::number, noRole},
    {"either", LexicalClass::determiner, introducesNoun},
    {"eleven", LexicalClass::number, noRole},
    {"every", LexicalClass::determiner, introducesNoun},
    {"everybody", LexicalClass::pronoun, noRole},
    {"everyone", LexicalClass::pronoun, noRole},
    {"everything", LexicalClass::pronoun, noRole},
    {"except", LexicalClass::preposition, noRole},
    {"fifteen", LexicalClass::number, noRole},
    {"fifty", LexicalClass::number, noRole},
    {"five", LexicalClass::number, noRole},
    {"for", LexicalClass::preposition, noRole},
    {"forty", LexicalClass::number, noRole},
    {"four", LexicalClass::number, noRole},
    {"fourteen", LexicalClass::number, noRole},
    {"from", LexicalClass::preposition, noRole},
    {"gonna", LexicalClass::verb, introducesVerb},
    {"had", LexicalClass::verb, noRole},
    {"hadn't", LexicalClass::verb, noRole},
    {"has", LexicalClass::verb, noRole},
    {"hasn't", LexicalClass::verb, noRole},
    {"have", LexicalClass::verb, noRole},
    {"haven't", LexicalClass::verb, noRole},
    {"he", LexicalClass::pronoun, noRole},
    {"he'd", LexicalClass::pronoun, introducesVerb},
    {"he'll", LexicalClass::pronoun, introducesVerb},
    {"he's", LexicalClass::pronoun, noRole},
    {"her", LexicalClass::determiner, introducesNoun},
    {"hers", LexicalClass::pronoun, noRole},
    {"herself", LexicalClass::pronoun, noRole},
    {"him", LexicalClass::pronoun, noRole},
    {"himself", LexicalClass::pronoun, noRole},
    {"his", LexicalClass::determiner, introducesNoun},
    {"hundred", LexicalClass::number, noRole},
    {"i", LexicalClass::pronoun, subject},
    {"i'd", LexicalClass::pronoun, introducesVerb},
    {"i'll", LexicalClass::pronoun, introducesVerb},
    {"i'm", LexicalClass::pronoun, noRole},
    {"i've", LexicalClass::pronoun, noRole},
    {"if", LexicalClass::conjunction, noRole},
    {"in", LexicalClass::preposition, noRole},
    {"inside", LexicalClass::preposition, noRole},
    {"into", LexicalClass::preposition, noRole},
    {"is", LexicalClass::verb, noRole},
    {"isn't", LexicalClass::verb, noRole},
    {"it", LexicalClass::pronoun, noRole},
    {"it'll", LexicalClass::pronoun, introducesVerb},
    {"it's", LexicalClass::pronoun, noRole},
    {"its", LexicalClass::determiner, introducesNoun},
    {"itself", LexicalClass::pronoun, noRole},
    {"let's", LexicalClass::verb, introducesVerb},
    {"may", LexicalClass::verb, introducesVerb},
    {"me", LexicalClass::pronoun, noRole},
    {"might", LexicalClass::verb, introducesVerb},
    {"million", LexicalClass::number, noRole},
    {"mine", LexicalClass::pronoun, noRole},
    {"must", LexicalClass::verb, introducesVerb},
    {"mustn't", LexicalClass::verb, introducesVerb},
    {"my", LexicalClass::determiner, introducesNoun},
    {"myself", LexicalClass::pronoun, noRole},
    {"near", LexicalClass::preposition, noRole},
    {"neither", LexicalClass::determiner, introducesNoun},
    {"nine", LexicalClass::number, noRole},
    {"nineteen", LexicalClass::number, noRole},
    {"ninety", LexicalClass::number, noRole},
    {"no", LexicalClass::determiner, introducesNoun},
    {"nobody", LexicalClass::pronoun, noRole},
    {"nor", LexicalClass::conjunction, noRole},
    {"nothing", LexicalClass::pronoun, noRole},
    {"of", LexicalClass::preposition, noRole},
    {"off", LexicalClass::preposition, noRole},
    {"oh", LexicalClass::other, noRole},
    {"ok", LexicalClass::other, noRole},
    {"okay", LexicalClass::other, noRole},
    {"on", LexicalClass::preposition, noRole},
    {"one", LexicalClass::number, noRole},
    {"onto", LexicalClass::preposition, noRole},
    {"or", LexicalClass::conjunction, noRole},
    {"our", LexicalClass::determiner, introducesNoun},
    {"ours", LexicalClass::pronoun, noRole},
    {"ourselves", LexicalClass::pronoun, noRole},
    {"out", LexicalClass::preposition, noRole},
    {"outside", LexicalClass::preposition, noRole},
    {"over", LexicalClass::preposition, noRole},
    {"past", LexicalClass::preposition, noRole},
    {"per", LexicalClass::preposition, noRole},
    {"please", LexicalClass::other, introducesVerb},
    {"seven", LexicalClass::number, noRole},
    {"seventeen", LexicalClass::number, noRole},
    {"seventy", LexicalClass::number, noRole},
    {"several", LexicalClass::determiner, introducesNoun},
    {"shall", LexicalClass::verb, introducesVerb},
    {"she", LexicalClass::pronoun, noRole},
    {"she'd", LexicalClass::pronoun, introducesVerb},
    {"she'll", LexicalClass::pronoun, introducesVerb},
    {"she's", LexicalClass::pronoun, noRole},
    {"should", LexicalClass::verb, introducesVerb},
    {"shouldn't", LexicalClass::verb, introducesVerb},
    {"since", LexicalClass::preposition, noRole},
    {"six", LexicalClass::number, noRole},
    {"sixteen", LexicalClass::number, noRole},
    {"sixty", LexicalClass::number, noRole},
    {"so", LexicalClass::conjunction, noRole},
    {"some", LexicalClass::determiner, introducesNoun},
    {"somebody", LexicalClass::pronoun, noRole},
    {"someone", LexicalClass::pronoun, noRole},
    {"something", LexicalClass::pronoun, noRole},
    {"ten", LexicalClass::number, noRole},
    {"than", LexicalClass::conjunction, noRole},
    {"that", LexicalClass::determiner, introducesNoun},
    {"the", LexicalClass::determiner, introducesNoun},
    {"their", LexicalClass::determiner, introducesNoun},
    {"theirs", LexicalClass::pronoun, noRole},
    {"them", LexicalClass::pronoun, noRole},
    {"themselves", LexicalClass::pronoun, noRole},
    {"these", LexicalClass::determiner, introducesNoun},
    {"they", LexicalClass::pronoun, subject},
    {"they'd", LexicalClass::pronoun, introducesVerb},
    {"they'll", LexicalClass::pronoun, introducesVerb},
    {"they're", LexicalClass::pronoun, noRole},
    {"they've", LexicalClass::pronoun, noRole},
    {"thirteen", LexicalClass::number, noRole},
    {"thirty", LexicalClass::number, noRole},
    {"this", LexicalClass::determiner, introducesNoun},
    {"those", LexicalClass::determiner, introducesNoun},
    {"though", LexicalClass::conjunction, noRole},
    {"thousand", LexicalClass::number, noRole},
    {"three", LexicalClass::number, noRole},
    {"through", LexicalClass::preposition, noRole},
    {"throughout", LexicalClass::preposition, noRole},
    {"till", LexicalClass::preposition, noRole},
    {"to", LexicalClass::preposition, introducesVerb},
    {"toward", LexicalClass::preposition, noRole},
    {"towards", LexicalClass::preposition, noRole},
    {"trillion", LexicalClass::number, noRole},
    {"twelve", LexicalClass::number, noRole},
    {"twenty", LexicalClass::number, noRole},
    {"two", LexicalClass::number, noRole},
    {"uh", LexicalClass::other, noRole},
    {"um", LexicalClass::other, noRole},
    {"under", LexicalClass::preposition, noRole},
    {"underneath", LexicalClass::preposition, noRole},
    {"unless", LexicalClass::conjunction, noRole},
    {"until", LexicalClass::preposition, noRole},
    {"up", LexicalClass::preposition, noRole},
    {"upon", LexicalClass::preposition, noRole},
    {"us", LexicalClass::pronoun, noRole},
    {"via", LexicalClass::preposition, noRole},
    {"wanna", LexicalClass::verb, introducesVerb},
    {"was", LexicalClass::verb, noRole},
    {"wasn't", LexicalClass::verb, noRole},
    {"we", LexicalClass::pronoun, subject},
    {"we'd", LexicalClass::pronoun, introducesVerb},
    {"we'll", LexicalClass::pronoun, introducesVerb},
    {"we're", LexicalClass::pronoun, noRole},
    {"we've", LexicalClass::pronoun, noRole},
    {"were", LexicalClass::verb, noRole},
    {"weren't", LexicalClass::verb, noRole},
    {"what", LexicalClass::determiner, introducesNoun},
    {"whereas", LexicalClass::conjunction, noRole},
    {"whether", LexicalClass::conjunction, noRole},
    {"which", LexicalClass::determiner, introducesNoun},
    {"while", LexicalClass::conjunction, noRole},
    {"who", LexicalClass::pronoun, noRole},
    {"whom", LexicalClass::pronoun, noRole},
    {"whose", LexicalClass::determiner, introducesNoun},
    {"will", LexicalClass::verb, introducesVerb},
    {"with", LexicalClass::preposition, noRole},
    {"within", LexicalClass::preposition, noRole},
    {"without", LexicalClass::preposition, noRole},
    {"won't", LexicalClass::verb, introducesVerb},
    {"would", LexicalClass::verb, introducesVerb},
    {"wouldn't", LexicalClass::verb, introducesVerb},
    {"yeah", LexicalClass::other, noRole},
    {"yes", LexicalClass::other, noRole},
    {"yet", LexicalClass::conjunction, noRole},
    {"you", LexicalClass::pronoun, noRole},
    {"you'd", LexicalClass::pronoun, introducesVerb},
    {"you'll", LexicalClass::pronoun, introducesVerb},
    {"you're", LexicalClass::pronoun, noRole},
    {"you've", LexicalClass::pronoun, noRole},
    {"your", LexicalClass::determiner, introducesNoun},
    {"yours", LexicalClass::pronoun, noRole},
    {"yourself", LexicalClass::pronoun, noRole},
    {"yourselves", LexicalClass::pronoun, noRole},
    {"zero", LexicalClass::number, noRole},
};
// An entry put in the wrong place stops the build instead of making the binary search miss words.
// The order is that of bytes, not of a dictionary: "can't" comes before "cannot" because the
// apostrophe is a smaller byte than "n".
static_assert(std::is_sorted(std::begin(closedClassWords), std::end(closedClassWords),
                             [](const ClosedClassWord& a, const ClosedClassWord& b) { return a.word < b.word; }));

// Open-class words that open a noun phrase as a determiner does.
constexpr std::array<std::string_view, 5> ordinals{"first", "second", "third", "last", "next"};

// Contractions of "is" that look like possessives.
constexpr std::array<std::string_view, 10> isContractions{"he's",   "here's",  "how's",  "it's",    "she's",
                                                          "that's", "there's", "what's", "where's", "who's"};

// Finds a word's entry, or null. The word must already be in lower case with a plain apostrophe,
// as wordAt makes it, since the comparison is by exact bytes. The pointer leads into the constant
// table and stays valid for good.
const ClosedClassWord* closedClassWord(std::string_view word) {
    const auto found =
        std::lower_bound(std::begin(closedClassWords), std::end(closedClassWords), word,
                         [](const ClosedClassWord& entry, std::string_view key) { return entry.word < key; });
    // The search gives the first entry that is not smaller than the word, which may be another
    // word: "cat" lands on "could". Hence the test for equality.
    if (found == std::end(closedClassWords) || found->word != word) return nullptr;
    return found;
}

// A plain scan, so these short lists need no order.
bool listHolds(const auto& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// How far either way of the word asked about the text is broken into words.
constexpr std::size_t contextBytes = 256;

// A piece of the text between two neighbouring word boundaries, as bytes from `start` up to but
// not including `end`. Spaces and punctuation form pieces too.
struct TextPiece {
    std::size_t start = 0;
    std::size_t end = 0;
    // ICU's rule status: a word of letters, a number, or neither.
    bool isWord = false;
    // A number has `isWord` set as well, so code that wants letters must test both.
    bool isNumber = false;
};

// Decodes the text first, because white space outside ASCII takes several bytes in UTF-8 and a
// test byte by byte would not recognise it.
bool isWhiteSpaceOnly(std::string_view text) {
    const std::u32string scalars = platform::unicode::unicodeScalars(text);
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return platform::unicode::isWhiteSpace(c); });
}

} // namespace

// What a tagger keeps between questions. It sits behind a pointer, so the const wordTag can still
// fill the parts that are made on demand. The once flags let several threads ask the same tagger
// at the same time.
struct LexicalTagger::State {
    // When empty, the file that WordClassLexicon::programFile() names is used.
    std::optional<std::filesystem::path> lexiconFile;
    // May be empty, in which case a missing lexicon goes unreported. It is called from within the
    // one attempt to load, so at most once per tagger.
    Warning warning;

    std::once_flag breakerOnce;
    // The model that is copied for each question and is itself never given a text. Null when ICU
    // could not make it.
    std::unique_ptr<icu::BreakIterator> breaker;
    // Held only while the model is copied, so breaking the text itself runs in parallel.
    std::mutex breakerMutex;

    std::once_flag lexiconOnce;
    // Stays null when there is no file or loading failed; there is no second attempt.
    std::shared_ptr<const WordClassLexicon> lexicon;

    // Breaks the text into pieces that follow each other without a gap: "the cat" gives 0 to 3, 3
    // to 4 for the space, and 4 to 7. The result is empty when ICU fails, which wordTag treats as
    // having no word at the offset.
    std::vector<TextPiece> tokens(std::string_view text) {
        std::call_once(breakerOnce, [this] {
            UErrorCode status = U_ZERO_ERROR;
            breaker.reset(icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
            if (U_FAILURE(status)) breaker.reset();
        });
        std::vector<TextPiece> found;
        if (!breaker) return found;
        std::unique_ptr<icu::BreakIterator> iterator;
        {
            // A break iterator serves one text at a time: each question gets
            // its own copy of the one made at first use.
            std::lock_guard lock(breakerMutex);
            iterator.reset(breaker->clone());
        }
        UErrorCode status = U_ZERO_ERROR;
        // ICU reads the caller's bytes in place here, and the boundaries it reports are byte
        // offsets into `text`. With a UTF-16 copy they would count units and go wrong after the
        // first character outside ASCII.
        UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status)) return found;
        iterator->setText(utf8, status);
        if (U_SUCCESS(status)) {
            std::int32_t start = iterator->first();
            // Each boundary closes the piece that the one before it opened, so the first boundary
            // alone yields nothing.
            for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
                 start = end, end = iterator->next()) {
                // The status belongs to the piece that ends at the current boundary, so it has to
                // be read before the loop steps on.
                const std::int32_t rule = iterator->getRuleStatus();
                // ICU's status ranges ascend from no word through numbers to letters and other
                // scripts. A space falls below the number range and sets neither flag, "42" falls
                // inside it and sets both, and "cat" lies above it and sets `isWord` alone.
                found.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end),
                                 rule >= UBRK_WORD_NUMBER, rule >= UBRK_WORD_NUMBER && rule < UBRK_WORD_NUMBER_LIMIT});
            }
        }
        // Reached also when setText failed, so an opened text is closed either way.
        utext_close(utf8);
        return found;
    }

    // Gives the lexicon, loaded by the first caller while others wait, or null. The pointer
    // belongs to this state and must not outlive it.
    const WordClassLexicon* wordClasses() {
        std::call_once(lexiconOnce, [this] {
            const std::optional<std::filesystem::path> file =
                lexiconFile ? lexiconFile : WordClassLexicon::programFile();
            std::string problem;
            try {
                if (file) lexicon = WordClassLexicon::load(*file);
            } catch (const std::exception& error) {
                // The exception is caught inside the call: one that left it would keep the once
                // flag unset, and each later question would try the file again.
                problem = error.what();
            }
            if (lexicon || !warning) return;
            warning("English word classes unavailable " +
                    (file ? "at " + file->string() + " (" + problem + ")"
                          : "(no " + std::string(WordClassLexicon::fileName) + " beside the program)") +
                    "; words are tagged by their closed-class neighbours alone");
        });
        return lexicon.get();
    }

    // The open classes of a word that is not closed-class. Without the
    // lexicon, and for a word it does not know, a noun: most such words are
    // names and borrowed terms.
    WordClasses openClasses(const std::string& word) {
        WordClasses classes;
        if (const WordClassLexicon* known = wordClasses()) classes = known->classes(word);
        // Covers a missing lexicon as well as a word without any class in it, so callers can rely
        // on at least one class being set.
        if (!classes.any()) classes.noun = true;
        return classes;
    }
};

// Only stores the arguments. A wrong path therefore shows up, through the warning, at the first
// question that needs the lexicon and not here.
LexicalTagger::LexicalTagger(std::optional<std::filesystem::path> lexiconFile, Warning warning)
    : state_(std::make_unique<State>()) {
    state_->lexiconFile = std::move(lexiconFile);
    state_->warning = std::move(warning);
}

// Defined here because the header's users do not see State, and its unique pointer needs the
// complete type to delete it.
LexicalTagger::~LexicalTagger() = default;

// Takes a byte offset anywhere inside the word, not just at its start. The rules run in order and
// the first that fits decides: number, closed class, verb after a word that calls for one,
// adjective or noun in a phrase opened by a determiner, noun before "of", verb before a determiner
// at the start of a clause. Moving a rule changes the answer for words that fit several.
std::optional<LexicalClass> LexicalTagger::wordTag(std::string_view whole, std::size_t offset) const {
    if (offset >= whole.size()) return std::nullopt;
    // The rules look a few words either way, so only a stretch of the text
    // around the word, cut at spaces, is broken into words: a question costs
    // the same in a long dictation as in a short one.
    std::size_t from = 0;
    // For offset 1000 the search starts at 744; a space at 750 makes the stretch begin at 751. If
    // the first space found is not before the offset, or there is none, the stretch begins with
    // the whole text, so the word asked about is never cut.
    if (offset > contextBytes) {
        const std::size_t space = whole.find(' ', offset - contextBytes);
        if (space < offset) from = space + 1;
    }
    std::size_t to = whole.size();
    // The mirror image: for offset 1000 in a text of 5000 bytes the search runs backwards from
    // 1256, and a space at 1250 ends the stretch there. A space at or before the offset would cut
    // the word off, so then the text is kept to its end.
    if (whole.size() - offset > contextBytes) {
        const std::size_t space = whole.rfind(' ', offset + contextBytes);
        if (space != std::string_view::npos && space > offset) to = space;
    }
    const std::string_view text = whole.substr(from, to - from);
    // From here on the offset counts from the start of the stretch, as the pieces do: 1000 becomes
    // 249 when the stretch begins at 751.
    offset -= from;

    const std::vector<TextPiece> tokens = state_->tokens(text);
    const auto holding = std::find_if(tokens.begin(), tokens.end(), [&](const TextPiece& token) {
        return token.start <= offset && offset < token.end;
    });
    // The offset may be on a space or a punctuation mark, which has no class.
    if (holding == tokens.end() || !holding->isWord) return std::nullopt;
    const std::size_t index = static_cast<std::size_t>(holding - tokens.begin());
    // This is for digits; "seven" is a word of letters and gets its class from the table.
    if (holding->isNumber) return LexicalClass::number;

    // The word at a piece in the form the tables use: "Don’t" becomes "don't". The typographic
    // apostrophe is three bytes long in UTF-8 and is replaced by one. Takes a real index only, so
    // callers rule out `noWord` first.
    auto wordAt = [&](std::size_t at) {
        std::string word =
            platform::unicode::lowercased(text.substr(tokens[at].start, tokens[at].end - tokens[at].start));
        // A typographic apostrophe spells the same contraction.
        for (std::size_t quote = word.find("\u2019"); quote != std::string::npos; quote = word.find("\u2019", quote))
            word.replace(quote, 3, "'");
        return word;
    };
    // The neighbouring word in the same clause: only white space between.
    constexpr std::size_t noWord = static_cast<std::size_t>(-1);
    // In "well, go" the way back from "go" passes the space and stops at the comma, so "go" has no
    // previous word. A number counts as a word here and is returned.
    auto neighbour = [&](std::size_t at, bool forward) {
        // The bounds are tested before each step, so the unsigned index neither runs past the last
        // piece nor wraps below zero.
        for (std::size_t step = at; forward ? step + 1 < tokens.size() : step > 0;) {
            step = forward ? step + 1 : step - 1;
            if (tokens[step].isWord) return step;
            if (!isWhiteSpaceOnly(text.substr(tokens[step].start, tokens[step].end - tokens[step].start)))
                return noWord;
        }
        return noWord;
    };
    auto previousWord = [&](std::size_t at) { return neighbour(at, false); };
    auto nextWord = [&](std::size_t at) { return neighbour(at, true); };
    // What the word at an index says about the one after it. `noWord` and numbers say nothing, so
    // the result of a neighbour search can be passed in unchecked. The table comes first;
    // "speaker's" is not in it and opens a noun phrase, while "there's" is held back by the list
    // of contractions.
    auto roles = [&](std::size_t at) -> unsigned {
        if (at == noWord || tokens[at].isNumber) return noRole;
        const std::string word = wordAt(at);
        if (const ClosedClassWord* closed = closedClassWord(word)) return closed->roles;
        if (listHolds(ordinals, word)) return introducesNoun;
        // A possessive ("the speaker's").
        if (word.size() > 2 && word.ends_with("'s") && !listHolds(isContractions, word)) return introducesNoun;
        return noRole;
    };
    // True for a word of letters that the table lacks. Ordinals and possessives are open in this
    // sense although they have a role, so a caller that cares must ask for the role too.
    auto isOpen = [&](std::size_t at) {
        return at != noWord && !tokens[at].isNumber && closedClassWord(wordAt(at)) == nullptr;
    };

    const std::string word = wordAt(index);
    // The table wins whatever stands around the word: "her" is a determiner even where nothing
    // follows it.
    if (const ClosedClassWord* closed = closedClassWord(word)) return closed->lexicalClass;
    const WordClasses classes = state_->openClasses(word);
    const std::size_t previous = previousWord(index);
    const std::size_t next = nextWord(index);

    // After "to" or "we", a word that can be both noun and verb is a verb. A word that cannot be a
    // verb, such as a name after "to", goes on to the rules below.
    if (classes.verb && (roles(previous) & (introducesVerb | subject)) != 0) return LexicalClass::verb;

    // Looks back over at most two adjectives for the word that opens the phrase. In "the big red
    // car", asked about "car", it passes "red" and "big" and stops at "the". It also stops at an
    // ordinal or a possessive, which opens a phrase itself, and at the edge of the clause, where
    // `noWord` has no role.
    std::size_t opener = previous;
    for (int skipped = 0; skipped < 2 && isOpen(opener) && (roles(opener) & introducesNoun) == 0 &&
                          state_->openClasses(wordAt(opener)).adjective;
         ++skipped)
        opener = previousWord(opener);
    if ((roles(opener) & introducesNoun) != 0) {
        const bool nounFollows = isOpen(next) && state_->openClasses(wordAt(next)).noun;
        // A word that can be both is an adjective only when a noun may follow: with such entries
        // "light" is an adjective in "the light rain" and a noun in "the light". A word that can
        // be neither falls through to the rules below.
        if (classes.adjective && (nounFollows || !classes.noun)) return LexicalClass::adjective;
        if (classes.noun) return LexicalClass::noun;
    }

    // The test for `noWord` must come first, since wordAt would use it as an index.
    if (classes.noun && next != noWord && wordAt(next) == "of") return LexicalClass::noun;

    // Null both when no word follows and when the next one is open, so the rule below needs a
    // closed-class word right after.
    const ClosedClassWord* following = next == noWord ? nullptr : closedClassWord(wordAt(next));
    // Catches commands such as "open the door". A clause starts at the beginning of the text or
    // after punctuation, since neighbour does not look past either.
    if (classes.verb && previous == noWord && following && following->lexicalClass == LexicalClass::determiner)
        return LexicalClass::verb;
    // No rule fitted: the caller learns that the class is undecided and gets no guess.
    return std::nullopt;
}

} // namespace platform::text
