/*
 * Checks that base::Error matches a sentinel by identity through nested wraps and copies but never
 * by equal text, that wrapping with a full custom message keeps the cause for is and notExist, and
 * that system errors render errno as lowercase text after their prefix.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "base/error.hpp"

using base::Error;

TEST(Error, SentinelIsFoundByIdentityThroughWrapping) {
    static const Error sentinel("no credentials found");
    Error wrapped = base::wrap("outer", base::wrap("read credentials", sentinel));
    EXPECT_EQ(wrapped.message(), "outer: read credentials: no credentials found");
    EXPECT_TRUE(wrapped.is(sentinel));
    // Same text, different error: not the sentinel.
    EXPECT_FALSE(Error("no credentials found").is(sentinel));
    Error copy = sentinel;
    EXPECT_TRUE(copy.is(sentinel));
}

TEST(Error, WrappingWithAFullMessageKeepsTheCause) {
    Error inner = Error::sys("open /x", ENOENT);
    Error outer = Error::wrapping(inner, "could not start (" + inner.message() + ") - hint");
    EXPECT_EQ(outer.message(), "could not start (open /x: no such file or directory) - hint");
    EXPECT_TRUE(outer.is(inner));
    EXPECT_TRUE(outer.notExist());
    // An empty prefix gives the errno text alone, with no leading colon.
    EXPECT_EQ(Error::sys("", EEXIST).message(), "file exists");
    EXPECT_FALSE(Error("plain").notExist());
}
