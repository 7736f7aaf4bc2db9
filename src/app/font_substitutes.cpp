#include "font_substitutes.h"

#include <QFont>
#include <QStringList>

namespace app {

void installFontSubstitutes()
{
    const QStringList ming = {QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing HK"),
                              QStringLiteral("AR PL New Sung")};
    for (const char* family : {"細明體", "新細明體", "PMingLiU", "MingLiU"})
        QFont::insertSubstitutions(QString::fromUtf8(family), ming);
    // Latin text in Arial; the Chinese characters of the same captions fall back to Ming.
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("DejaVu Sans"), QStringLiteral("AR PL UMing TW")});
}

} // namespace app
