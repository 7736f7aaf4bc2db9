#pragma once
// A control of a dialog or form by its object name (the name in the form description).
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace testsupport {

// The named child of `parent` of type T; a failed expectation and null when there is none.
template <typename T>
T* ctl(QWidget& parent, const char* name)
{
    auto* control = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

} // namespace testsupport
