#pragma once
#include <QString>

namespace platform {

// Asks the desktop to open an address with its default program. Failures are not
// reported; the result says whether the desktop accepted the request.
bool shellOpen(const QString& address);

} // namespace platform
