/*
 * Renders symbols offscreen and counts the pixels that result, so the tests judge what is drawn
 * and compare no reference images. One test walks the icon folder and checks each .svg file it
 * finds there; the other walks a written list of names, so a name whose file is absent fails there
 * and not in the first. Both draw through painted() and hand the image to coverage(), which
 * reduces it to two counts. The fixture brings up the shared UI session before either test runs.
 */
#include "Velmora/UI/VelmoraSymbol.h"

#include "UiTestSession.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {
namespace {

QImage painted(const std::string& name, const QColor& color) {
    // A QImage made from a size holds uninitialised pixels; without the transparent fill, leftover
    // memory could count as drawn shape.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    VelmoraSymbol::paint(painter, name, QRectF(0, 0, 32, 32), color);
    // Ends painting before the image is returned, so no active painter still refers to it.
    painter.end();
    return image;
}

// Pixels that show something, and how many of them are not in `color`.
struct Coverage {
    int shown = 0;
    // A subset of `shown`, so zero also results from an empty image; it means something only
    // together with a check on `shown`.
    int otherColour = 0;
};

Coverage coverage(const QImage& image, const QColor& color) {
    Coverage result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pixels less than about half opaque are skipped, which leaves out the faint rim of
            // antialiased edges.
            if (pixel.alpha() < 128) continue;
            ++result.shown;
            // The colour is rebuilt without its alpha, so a pixel of alpha 200 is compared by hue
            // alone.
            if (!testing::near(QColor(pixel.red(), pixel.green(), pixel.blue()), color, 40)) ++result.otherColour;
        }
    }
    return result;
}

class VelmoraSymbolTest : public ::testing::Test {
protected:
    // Runs once for the suite, ahead of the first test body; Qt needs a GUI application before a
    // QPixmap can be made.
    static void SetUpTestSuite() { testing::UiTestSession::shared(); }
};

// Every shipped picture reads, draws a shape, and (the logo aside) takes
// the one colour it is drawn in, so it fits a text of any colour.
TEST_F(VelmoraSymbolTest, EveryShippedPictureDrawsInTheColourAskedFor) {
    const std::filesystem::path folder = VelmoraSymbol::iconFolder();
    // Fatal, because directory_iterator throws on a folder that does not exist.
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".svg") continue;
        // stem() drops only the last extension: "mic.slash.fill.svg" gives "mic.slash.fill", dots
        // kept.
        const std::string name = entry.path().stem().string();
        ++pictures;
        EXPECT_FALSE(VelmoraSymbol::shippedIcon(name).isNull()) << name;
        if (name == "velmora") {
            // The logo keeps its own colours, so only its area counts: over 500 of the 1024 pixels
            // in a 32 by 32 image. White is just a filler argument.
            EXPECT_GT(coverage(VelmoraSymbol::shippedIcon(name).pixmap(32, 32).toImage(), Qt::white).shown, 500);
            continue;
        }
        // Far from black: a picture that stayed black would differ by 190 in the red channel.
        const QColor red(220, 30, 30);
        const Coverage drawn = coverage(painted(name, red), red);
        // Keeps the next check from passing on a blank image.
        EXPECT_GT(drawn.shown, 20) << name;
        EXPECT_EQ(drawn.otherColour, 0) << name;
    }
    // An empty folder would skip the loop and pass without this.
    EXPECT_GE(pictures, 20);
    EXPECT_TRUE(VelmoraSymbol::shippedIcon("no.such.symbol").isNull());
    // A name that climbs out of the icon folder must give a null icon, as an unknown one does.
    EXPECT_TRUE(VelmoraSymbol::shippedIcon("../en.lproj/Localizable").isNull());
}

// Every symbol the windows use has a picture of the application's own, so
// it shows on a desktop whose icon theme lacks it; beside a text it is the
// theme's picture where there is one.
TEST_F(VelmoraSymbolTest, EverySymbolOfTheWindowsHasAPictureOfItsOwn) {
    const std::vector<std::string> used = {"arrow.down.circle",
                                           "arrow.down.circle.fill",
                                           "arrow.right",
                                           "arrow.triangle.2.circlepath",
                                           "checklist",
                                           "checkmark",
                                           "checkmark.circle.fill",
                                           "chevron.down",
                                           "circle",
                                           "circle.dashed",
                                           "doc.on.doc",
                                           "exclamationmark.circle",
                                           "exclamationmark.triangle",
                                           "exclamationmark.triangle.fill",
                                           "externaldrive.badge.timemachine",
                                           "gear",
                                           "globe",
                                           "hand.raised.fill",
                                           "keyboard",
                                           "lock.shield",
                                           "macwindow",
                                           "mic.fill",
                                           "mic.slash.fill",
                                           "minus.circle",
                                           "plus",
                                           "power",
                                           "record.circle",
                                           "stop.circle.fill",
                                           "stop.fill",
                                           "text.badge.plus",
                                           "text.bubble",
                                           "text.cursor",
                                           "text.quote",
                                           "trash",
                                           "tray.and.arrow.down.fill",
                                           "waveform",
                                           "xmark",
                                           "xmark.circle"};
    for (const std::string& name : used) {
        EXPECT_TRUE(VelmoraSymbol::hasOwnPicture(name)) << name;
        EXPECT_GT(coverage(painted(name, Qt::black), Qt::black).shown, 10) << name;
        const QIcon icon = VelmoraSymbol::icon(name, Qt::black);
        // Fatal, so the first null icon ends the test and later names go unchecked.
        ASSERT_FALSE(icon.isNull()) << name;
        const QImage picture = icon.pixmap(24, 24).toImage();
        // Counts any alpha above zero and ignores colour, since a theme's picture may bring its
        // own.
        int marked = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) marked += picture.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        EXPECT_GT(marked, 10) << name;
    }
    EXPECT_FALSE(VelmoraSymbol::isKnown("no.such.symbol"));
    EXPECT_TRUE(VelmoraSymbol::icon("no.such.symbol", Qt::black).isNull());
}

} // namespace
} // namespace velmora
