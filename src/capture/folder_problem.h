#pragma once
// Why a folder cannot take a recording, in words for the user: the one wording both the
// capture window's file check and monitoring's folder (loop recording, day folders) use.
#include <string>

namespace capture {

// The reason (Traditional Chinese, UTF-8) that `error` (an errno) gives for `folder`, named
// as given.
std::string folderProblemText(const std::string& folder, int error);

} // namespace capture
