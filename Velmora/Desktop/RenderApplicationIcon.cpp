// Draws the application's logo (an SVG picture) as a square PNG image of one
// size, for the bitmap sizes of the desktop's icon theme:
//   velmora_render_icon <picture.svg> <image.png> <size>
// Run at build time, off any display: an image needs no window system.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <picture.svg> <image.png> <size>\n", argv[0]);
        return 64;
    }
    const int size = std::atoi(argv[3]);
    if (size <= 0 || size > 4096) {
        std::fprintf(stderr, "%s: %s is no image size\n", argv[0], argv[3]);
        return 64;
    }
    QSvgRenderer picture(QString::fromLocal8Bit(argv[1]));
    if (!picture.isValid()) {
        std::fprintf(stderr, "%s: cannot read the picture %s\n", argv[0], argv[1]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        picture.render(&painter);
    }
    // A picture that draws nothing (a changed file the renderer cannot
    // follow) must not become a blank icon unnoticed.
    bool drawn = false;
    for (int y = 0; y < size && !drawn; ++y)
        for (int x = 0; x < size && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
    if (!drawn) {
        std::fprintf(stderr, "%s: the picture %s draws nothing\n", argv[0], argv[1]);
        return 1;
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
