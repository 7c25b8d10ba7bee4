/*
 * Builds the whole dashboard, shows it in an active window, saves a picture of it and checks what
 * the picture and the layout hold. One test samples colours and sizes with both permission banners
 * up; the other goes through two long-worded languages at two widths and looks for cut-off texts.
 * Both first put the model into the quiet state and then take the permissions away, in that order,
 * because makeQuiet grants them.
 */
#include "ClippedTextCheck.h"
#include "DashboardTestSupport.h"

#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/DashboardDictationSettings.h"
#include "Velmora/UI/HotKeyBindingRow.h"
#include "Velmora/UI/PermissionBanner.h"
#include "Velmora/UI/VelmoraRecordButton.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"

#include <QComboBox>
#include <QLabel>

#include <filesystem>

namespace velmora::testing {
namespace {

// The screenshots are kept for a person to look at; the checks make sure
// they show what they should.
class DashboardScreenshotTest : public DashboardTest {
protected:
    // Makes the folder on first use and returns the path of a picture in it. The folder comes from
    // the build as a macro; making it again does no harm, and a failure to make it throws and so
    // fails the test.
    static std::filesystem::path galleryFile(const std::string& name) {
        const std::filesystem::path folder = VELMORA_UI_GALLERY_FOLDER;
        std::filesystem::create_directories(folder);
        return folder / name;
    }
};

TEST_F(DashboardScreenshotTest, DashboardWithBannersAndTheStartButton) {
    makeQuiet();
    model->setMicrophoneAuthorization(platform::system::AuthorizationStatus::notDetermined);
    model->setIsAccessibilityTrusted(false);
    // Makes a chosen shortcut need the accessibility permission that was just taken away.
    operations.selectedNeedsAccessibility = true;
    QIcon icon(QPixmap(64, 64));
    QApplication::setWindowIcon(icon);
    DashboardView& view = dashboard();
    view.resize(700, 1800);
    ASSERT_TRUE(showActive(view));
    processEventsFor(100);

    const QImage shot = view.grab().toImage();
    const std::filesystem::path file = galleryFile("dashboard.png");
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));

    EXPECT_EQ(view.iconLabel().size(), QSize(46, 46));
    VelmoraSettingsBezelButton& start = view.dictationSettings().recordButton().button();
    // The button's centre in the view's coordinates. It is used as a pixel position in the
    // picture, which holds while one widget unit is one pixel.
    const QPoint startCentre = start.mapTo(&view, start.rect().center());
    // Samples the fill a third of the button's width left of its centre. The tolerance of 8 allows
    // for small differences in drawing.
    EXPECT_TRUE(near(shot.pixelColor(startCentre.x() - start.width() / 3, startCentre.y()), QColor(23, 122, 79), 8));
    // Full width: the card's content width, less its padding.
    const QWidget& card = view.dictationSettings();
    // 18 of padding on either side and 2 for rounding: a card 600 wide needs a button of at least
    // 562.
    EXPECT_GE(start.width(), card.width() - 2 * 18 - 2);
    EXPECT_TRUE(view.microphoneBanner().isVisible());
    EXPECT_TRUE(view.accessibilityBanner().isVisible());
    // Three pixels below the banner's top edge, halfway across.
    const QPoint bannerTop = view.microphoneBanner().mapTo(&view, QPoint(view.microphoneBanner().width() / 2, 3));
    const QColor banner = shot.pixelColor(bannerTop);
    EXPECT_GT(banner.red(), banner.blue()) << "the orange tint";

    QComboBox& toggle = view.dictationSettings().toggleRow().picker();
    EXPECT_EQ(toggle.itemText(0).toStdString(), text("common.off"));
    EXPECT_EQ(toggle.count(), 14);
}

// The longest translations, French first and Greek next, at the width the
// window opens with and at its smallest, with both banners showing: every
// text fits where the layout puts it.
TEST_F(DashboardScreenshotTest, TheLongestTranslationsFitTheDashboard) {
    const struct {
        InterfaceLanguage language;
        const char* file;
    } languages[] = {{InterfaceLanguage::french, "dashboard-fr.png"}, {InterfaceLanguage::greek, "dashboard-el.png"}};
    for (const auto& entry : languages) {
        for (const int width : {700, 620}) {
            const std::string label = std::string(entry.file) + " at " + std::to_string(width);
            // Sets the language back to English, so the entry's language has to be published after
            // it.
            makeQuiet();
            model->publishInterfaceLanguage(entry.language);
            model->setMicrophoneAuthorization(platform::system::AuthorizationStatus::notDetermined);
            model->setIsAccessibilityTrusted(false);
            operations.selectedNeedsAccessibility = true;
            // dashboard() returns the view it already has. Dropping it gives each language and
            // width a dashboard built from scratch.
            view.reset();
            DashboardView& shown = dashboard();
            shown.resize(width, 1800);
            ASSERT_TRUE(showActive(shown)) << label;
            processEventsFor(100);
            // One picture per language is enough; the narrow width is just checked.
            if (width == 700) {
                const std::filesystem::path file = galleryFile(entry.file);
                ASSERT_TRUE(shown.grab().toImage().save(QString::fromStdString(file.string()), "PNG")) << label;
            }
            EXPECT_TRUE(shown.microphoneBanner().isVisible()) << label;
            // Each cut-off text is reported as a failure of its own and the loop goes on, so one
            // run names them all.
            for (const std::string& fault : clippedTexts(shown)) ADD_FAILURE() << label << ": " << fault;
        }
    }
}

} // namespace
} // namespace velmora::testing
