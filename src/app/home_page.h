#pragma once
// What the main window's link names and opens: the address given when the program was built,
// or else the program's own documentation, as installed with it (or, in a build that is not
// installed, the source tree's copy). Never an address that does not exist.
#include <QString>

namespace app {

// The link's text: a web address, or the documentation as a file: address.
QString homePageAddress();

// Opens it: a web address in the browser, the documentation in the desktop's viewer for it.
// False when nothing could be opened.
bool openHomePage();

} // namespace app
