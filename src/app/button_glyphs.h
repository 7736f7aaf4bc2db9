#pragma once
// The pictures of the dialog buttons: a green tick (OK) and a red cross (cancel), each
// with a grey outline form for the disabled button. 18 x 18 pixels, transparent ground.
#include <QIcon>

QIcon okButtonGlyph();
QIcon cancelButtonGlyph();
