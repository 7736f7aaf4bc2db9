#pragma once
// What the status bar says when a recording has ended: where it went, and, when it ended by
// itself, why. A new reason the capture window reports needs one line here.
#include <QString>

namespace app {

// The text for a status report of the capture window (an ending id and the file), or empty
// for an id that is not an ending. A monitoring segment ending at its length is the normal
// course and is said as a plain save.
QString recordingEndText(int statusId, const QString& file, bool segment);

} // namespace app
