#include "font_substitutes.h"

#include <QFont>
#include <QStringList>

namespace app {

void installFontSubstitutes()
{
    // Qt takes the first of these that is installed. The package depends on either AR PL UMing
    // or Noto CJK, whose serif face is the same Ming style and holds every character of the
    // Big5 set.
    const QStringList ming = {QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing HK"),
                              QStringLiteral("AR PL New Sung"), QStringLiteral("Noto Serif CJK TC"),
                              QStringLiteral("Noto Serif CJK HK")};
    for (const char* family : {"細明體", "新細明體", "PMingLiU", "MingLiU"})
        QFont::insertSubstitutions(QString::fromUtf8(family), ming);
    // Latin text in Arial; the Chinese characters of the same captions fall back to Ming.
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("DejaVu Sans"), QStringLiteral("AR PL UMing TW"),
                                QStringLiteral("Noto Serif CJK TC")});
}

} // namespace app
