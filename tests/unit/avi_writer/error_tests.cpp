// The one shape in which files, the writer, the encoders and the recorder say why they failed.
#include "capwindow/media/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(Error, AnErrnoKeepsItsNumberAndTheSystemsTextAndZeroIsNoFailure)
{
    for (const int code : {ENOSPC, EFBIG, EXDEV, EACCES}) {
        const capwindow::Error e = capwindow::Error::fromErrno(code);
        EXPECT_TRUE(e) << code;
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.text, std::strerror(code));
    }
    EXPECT_FALSE(capwindow::Error::fromErrno(0));
    EXPECT_EQ(capwindow::Error::fromErrno(0).text, "");
    // A codec's refusal has no errno and is a failure all the same.
    EXPECT_TRUE((capwindow::Error{.text = "unsupported input format"}));
}
