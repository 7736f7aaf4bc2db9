#pragma once
// The end of the program keeps the end of its last file: once the event loop has returned
// (a signal, the window closed), monitoring is stopped and the recording running then is
// stopped and waited for through the window's own reports, so its file gets its 已儲存 line
// and a monitoring segment is journaled like every other. Without this the window's
// destruction would finish the file silently.
class TForm1;

namespace app {

void finishLastFile(TForm1& form);

} // namespace app
