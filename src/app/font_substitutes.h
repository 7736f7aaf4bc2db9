#pragma once

namespace app {

// Maps the fonts the forms name onto fonts installed here: the Big5-era Ming faces
// ("細明體", "新細明體", "PMingLiU", "MingLiU") onto AR PL UMing TW or, where only Noto CJK is
// installed, Noto Serif CJK TC; and Arial onto a metric-compatible sans face. Call once, before the first window is made.
void installFontSubstitutes();

} // namespace app
