/*
 * Drives the application model through a catalog load, a stored language choice, an interface
 * language change and a switch during a recording. The tests act through the fixture's shared
 * environment: a catalog function a test puts there before it makes the model, a clock moved by
 * hand, stored defaults, and an executor that has to be run before a load's result shows in the
 * model. Promises hold a catalog call on its own thread, so a test decides when a slow answer
 * arrives. The recording tests also read the session's record back from disk.
 */
#include "AppModelDictationTestSupport.h"
#include "AppModelRuntimeTestSupport.h"

#include "Velmora/Sessions/SessionStore.h"
#include "platform/foundation/Locale.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/Waiting.h"

#include <future>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using platform::foundation::Locale;

// Looks the text up in English whatever interface language the model has. The range constructor
// turns each string into a format argument.
std::string formattedEnglishText(std::string_view key, const std::vector<std::string>& arguments = {}) {
    std::vector<platform::foundation::FormatArgument> formatted(arguments.begin(), arguments.end());
    return L10n::string(key, InterfaceLanguage::english, formatted);
}

// The second locale and both flags are fixed, so equal identifiers are built from equal input and
// a list made here can be compared with the model's.
AppLanguage language(std::string_view identifier) {
    return AppLanguage::make(Locale(std::string(identifier)), Locale("en"), false, false);
}

using AppModelLanguageCatalogTest = AppModelRuntimeTest;

TEST_F(AppModelLanguageCatalogTest, ALoadPublishesItsListOrSaysWhyNot) {
    struct Case {
        std::string name;
        std::vector<AppLanguage> found;
        bool hangs;
        std::optional<std::string> error;
        std::string selection;
    };
    const Case cases[] = {
        {"time-out", {}, true, english("language.load_more_failed"), "en-US"},
        {"empty", {}, false, english("language.none_available"), "en-US"},
        {"listed", {language("de-DE"), language("en-US")}, false, std::nullopt, "en-US"},
        {"stored language missing", {language("de-DE"), language("fr-FR")}, false, std::nullopt, "de-DE"},
    };
    for (const Case& item : cases) {
        // A fresh promise for each case, since a promise takes one value. The catalog function
        // keeps its own copies of the case and the future, because another thread runs it.
        auto release = std::make_shared<std::promise<void>>();
        auto released = release->get_future().share();
        environment.languageCatalog = [item, released](const Locale&) {
            if (item.hangs) released.wait();
            return item.found;
        };
        auto model = makeModel();
        // The list before any load: a load that fails or finds nothing has to leave it standing.
        const auto provisional = model->availableLanguages();
        model->setStatusDetail("before");
        // Read before the load starts, as the load's time limit is expected at this time plus 8
        // seconds.
        const double start = environment.clock().uptime();
        model->reloadLanguageCatalog();
        EXPECT_TRUE(model->languageCatalogIsLoading()) << item.name;
        if (item.hangs) {
            // The clock may move only once the load waits on it. Advanced earlier, the 8 seconds
            // would be gone before the wait began, and its deadline would lie beyond them.
            ASSERT_TRUE(environment.clock().waitForWaiter(start + 8.0)) << item.name;
            environment.clock().advance(8.0);
        }
        ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLanguageCatalogLoadRunning(); }))
            << item.name;
        // In the time-out case the catalog call is still blocked here, although the load already
        // counts as over. It has to be let go before the model is destroyed at the end of this
        // pass, which waits for the work it started.
        release->set_value();
        EXPECT_FALSE(model->languageCatalogIsLoading()) << item.name;
        EXPECT_EQ(model->languageCatalogError(), item.error) << item.name;
        EXPECT_EQ(model->availableLanguages(), item.found.empty() ? provisional : item.found) << item.name;
        EXPECT_EQ(model->languageIdentifier(), item.selection) << item.name;
        // Only a moved selection may replace the "before" text. With de-DE and fr-FR found, en-US
        // is missing, so the selection becomes de-DE and the status names that language.
        EXPECT_EQ(model->statusDetail(), item.selection == "en-US"
                                             ? std::string("before")
                                             : english("language.fallback_selected", {item.found.front().displayName}))
            << item.name;
    }
}

TEST_F(AppModelLanguageCatalogTest, ALoadOvertakenByAnInterfaceLanguageChangePublishesNothing) {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    // The load named in the interface language before the change waits:
    // the two loads run on threads of their own, in either order.
    environment.languageCatalog = [released](const Locale& displayLocale) {
        if (displayLocale.languageCode() != "de") {
            released.wait();
            return std::vector<AppLanguage>{language("fr-FR")};
        }
        return std::vector<AppLanguage>{language("de-DE"), language("en-US")};
    };
    auto model = makeModel();
    model->reloadLanguageCatalog();
    model->setInterfaceLanguage(InterfaceLanguage::german);
    // The held answer has one language and the German one two, so the count tells which was
    // published.
    ASSERT_TRUE(environment.executor().runUntil([&] { return model->availableLanguages().size() == 2; }));
    EXPECT_FALSE(model->languageCatalogIsLoading());

    // The older answer can arrive only from here on. Running the executor until no load is left
    // gives it the chance to do harm before the list and selection are checked again.
    release->set_value();
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLanguageCatalogLoadRunning(); }));
    EXPECT_EQ(model->availableLanguages().size(), 2u);
    EXPECT_EQ(model->languageIdentifier(), "en-US");
}

// A controller that goes while a load waits for its catalog waits for that
// load to end before it is gone, so that none of its work runs on after it.
TEST_F(AppModelLanguageCatalogTest, AControllerThatGoesWaitsForTheWorkItStarted) {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    environment.languageCatalog = [released, entered](const Locale&) {
        entered->set_value();
        released.wait();
        return std::vector<AppLanguage>{language("de-DE")};
    };
    auto model = makeModel();
    model->reloadLanguageCatalog();
    // The model may go only once the catalog call has been entered; otherwise the test could pass
    // without a load to wait for.
    ASSERT_EQ(entered->get_future().wait_for(platform::testing::waitLimit(20s)), std::future_status::ready);
    // Destroyed on another thread, because this one has to stay free to release the catalog call
    // the destruction waits for.
    auto going = std::async(std::launch::async, [&] { model.reset(); });
    EXPECT_EQ(going.wait_for(100ms), std::future_status::timeout) << "gone while its load still ran";
    release->set_value();
    EXPECT_EQ(going.wait_for(platform::testing::waitLimit(20s)), std::future_status::ready);
}

TEST_F(AppModelLanguageCatalogTest, AChoiceIsNormalisedAndMustBeUsable) {
    auto model = makeModel();
    model->setAvailableLanguages({language("de-DE"), language("en-US")});
    // Accepted although the catalog set above does not list it, and stored in lower case.
    model->setLanguageIdentifier("VELMORA-AUTO");
    EXPECT_EQ(model->languageIdentifier(), "velmora-auto");
    EXPECT_EQ(environment.defaults().string("dictationLanguage"), "velmora-auto");
    EXPECT_EQ(environment.defaults().boolValue("dictationLanguageWasExplicitlySelected"), true);
    EXPECT_EQ(model->selectedLanguage()->id, "velmora-auto");
    EXPECT_TRUE(model->languageSelectionIsReady());

    model->setLanguageIdentifier("de_DE");
    EXPECT_EQ(model->languageIdentifier(), "de-DE");
    // Not in the catalog, and one nothing here transcribes.
    model->setLanguageIdentifier("fr-FR");
    model->setLanguageIdentifier("tlh");
    EXPECT_EQ(model->languageIdentifier(), "de-DE");

    // The catalog lists en-US, so only the phase can be the reason the next choice is ignored.
    model->setPhase(DictationPhase::transcribing);
    model->setLanguageIdentifier("en-US");
    EXPECT_EQ(model->languageIdentifier(), "de-DE");
}

TEST_F(AppModelLanguageCatalogTest, AnInterfaceLanguageChangeRelaunchesOnlyWhenItMayAndMust) {
    struct Case {
        std::string name;
        InterfaceLanguage language;
        DictationPhase phase;
        bool onboardingShown;
        bool relaunches;
    };
    const Case cases[] = {
        {"idle", InterfaceLanguage::german, DictationPhase::idle, false, true},
        {"recording", InterfaceLanguage::german, DictationPhase::recording, false, false},
        {"system with nothing stored", InterfaceLanguage::system, DictationPhase::idle, false, false},
        {"during the introduction", InterfaceLanguage::german, DictationPhase::idle, true, false},
    };
    for (const Case& item : cases) {
        // The cases share one set of defaults, so each starts again from a stored "fr". The
        // "nothing stored" of the third case therefore concerns AppleLanguages, not
        // interfaceLanguage.
        environment.defaults().removeObject("interfaceLanguage");
        environment.defaults().removeObject("AppleLanguages");
        environment.defaults().set(std::string("fr"), "interfaceLanguage");
        int relaunches = 0;
        AppModelEnvironment made = environment.make();
        made.relaunchApplication = [&] { ++relaunches; };
        made.onboardingIsShown = [&] { return item.onboardingShown; };
        AppModel model(std::move(made));
        // Removed again once the model exists, so that nothing its construction may have left
        // there affects the change below.
        environment.defaults().removeObject("AppleLanguages");
        model.setPhase(item.phase);
        model.setInterfaceLanguage(item.language);
        EXPECT_EQ(relaunches, item.relaunches ? 1 : 0) << item.name;
        // The choice takes effect and is stored in all four cases; recording or the introduction
        // holds back only the relaunch.
        EXPECT_EQ(model.interfaceLanguage(), item.language) << item.name;
        EXPECT_EQ(environment.defaults().string("interfaceLanguage"), std::string(rawValue(item.language)))
            << item.name;
        // A load begun by the change ends before this model goes and the next case rewrites the
        // defaults.
        environment.executor().runUntil([&] { return !model.isLanguageCatalogLoadRunning(); });
    }
}

class AppModelRecordingLanguageTest : public AppModelDictationTest {
protected:
    // The catalog is set before the recording starts, so that a later switch to de-DE finds its
    // language listed.
    std::unique_ptr<AppModel> recordingModel() {
        auto model = makeDictatingModel();
        model->setAvailableLanguages({language("de-DE"), language("en-US")});
        toggleAndWait(*model);
        return model;
    }
};

TEST_F(AppModelRecordingLanguageTest, ASwitchAtTheStartAddsTheNewLanguageAtZero) {
    auto model = recordingModel();
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    // The clock has not been advanced since the start, so the new segment begins at 0 as well. The
    // en-US segment stays in front of it rather than being replaced.
    EXPECT_TRUE(model->setActiveRecordingLanguageIdentifier("de_DE"));
    EXPECT_EQ(model->languageIdentifier(), "de-DE");
    EXPECT_EQ(model->activeRecordingLanguageIdentifier(), "de-DE");
    EXPECT_EQ(model->statusDetail(),
              formattedEnglishText("status.recording_language", {language("de-DE").displayName}));
    const auto stored = readRecord(sessionFolders().front());
    ASSERT_TRUE(stored.languageSegments);
    std::vector<std::pair<std::string, double>> timeline;
    for (const auto& segment : *stored.languageSegments)
        timeline.emplace_back(segment.localeIdentifier, segment.startTime);
    EXPECT_EQ(timeline, (std::vector<std::pair<std::string, double>>{{"en-US", 0}, {"de-DE", 0}}));

    // The language already spoken: nothing to write.
    const auto updated = stored.updatedAt;
    // True although nothing changes: the result says that the recording now has this language, not
    // that a record was written.
    EXPECT_TRUE(model->setActiveRecordingLanguageIdentifier("de-DE"));
    EXPECT_EQ(readRecord(sessionFolders().front()).updatedAt, updated);
    EXPECT_FALSE(model->setActiveRecordingLanguageIdentifier("tlh"));
}

TEST_F(AppModelRecordingLanguageTest, ARecordThatCannotBeSavedRefusesTheSwitch) {
    auto model = recordingModel();
    const auto record = sessionFolders().front() / "metadata.json";
    // A folder where the record goes: it cannot be replaced.
    const std::string saved = platform::testing::readFile(record);
    std::filesystem::remove(record);
    std::filesystem::create_directory(record);
    EXPECT_FALSE(model->setActiveRecordingLanguageIdentifier("de-DE"));
    EXPECT_EQ(model->statusDetail(), formattedEnglishText("status.language_change_failed"));
    // The switch holds only once the record is saved, so both identifiers keep the old language.
    EXPECT_EQ(model->languageIdentifier(), "en-US");
    EXPECT_EQ(model->activeRecordingLanguageIdentifier(), "en-US");
    // The model is still recording, so its record is put back before the fixture ends.
    std::filesystem::remove_all(record);
    putFile(record, saved);
}

TEST_F(AppModelRecordingLanguageTest, OutsideARecordingNoSwitchHappens) {
    auto model = makeDictatingModel();
    model->setAvailableLanguages({language("de-DE"), language("en-US")});
    // The language is listed, so the refusal comes from the missing recording alone, and the
    // stored choice is not changed in its place.
    EXPECT_FALSE(model->setActiveRecordingLanguageIdentifier("de-DE"));
    EXPECT_EQ(model->languageIdentifier(), "en-US");
}

} // namespace
} // namespace velmora::testing
