// Resolves the Ming face the forms name ("細明體") after the program's font substitutions and
// checks that it draws every Chinese character the program can show: those in the given
// source files (forms and code). Prints the family found and any character it lacks.
// Usage: font_probe <file>...        exit 0: every character drawn by the resolved face
#include "font_substitutes.h"

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSet>

#include <cstdio>

namespace {

bool isHan(char32_t c)
{
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    app::installFontSubstitutes();

    QSet<char32_t> wanted;
    for (int i = 1; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        for (char32_t c : QString::fromUtf8(file.readAll()).toUcs4())
            if (isHan(c))
                wanted.insert(c);
    }
    if (wanted.isEmpty()) {
        std::fprintf(stderr, "no Chinese characters in the given files\n");
        return 2;
    }

    QFont font(QString::fromUtf8("細明體"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    QString missing;
    for (char32_t c : wanted)
        if (!metrics.inFontUcs4(c))
            missing += QString::fromUcs4(&c, 1);
    std::printf("%s\n", qPrintable(QFontInfo(font).family()));
    if (!missing.isEmpty()) {
        std::printf("%lld of %lld characters missing: %s\n", static_cast<long long>(missing.size()),
                    static_cast<long long>(wanted.size()), qPrintable(missing));
        return 1;
    }
    return 0;
}
