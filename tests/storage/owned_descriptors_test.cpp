// The owned descriptor and directory stream that the recordings, saved images and the update install
// rely on: each descriptor is closed exactly once, by its last owner, and letting one go never hides
// the errno of the call that failed before it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/fd.h"

using qv::platform::Dir;
using qv::platform::Fd;

namespace {

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

struct Pipe {
    int read_end {-1};
    int write_end {-1};
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read_end = ends[0];
        write_end = ends[1];
    }
};

}  // namespace

TEST(OwnedDescriptors, each_descriptor_is_closed_once_by_its_last_owner)
{
    Pipe pipe;
    {
        Fd first {pipe.read_end};
        Fd second {std::move(first)};
        first.reset();  // holds nothing after the move: must not close what `second` owns
        EXPECT_TRUE(is_open(pipe.read_end));
        Fd third {pipe.write_end};
        third = std::move(second);  // drops the write end, takes the read end
        EXPECT_FALSE(is_open(pipe.write_end));
        EXPECT_TRUE(is_open(pipe.read_end));
        EXPECT_EQ(third.get(), pipe.read_end);
    }
    EXPECT_FALSE(is_open(pipe.read_end));

    Pipe handed;
    int taken = Fd {handed.read_end}.release();
    EXPECT_TRUE(is_open(taken));
    ::close(taken);
    ::close(handed.write_end);

    Dir folder {::opendir("/")};
    ASSERT_TRUE(folder);
    int underneath = ::dirfd(folder.get());
    folder.reset();
    EXPECT_FALSE(is_open(underneath));
}

TEST(OwnedDescriptors, letting_go_keeps_errno_and_close_reports_its_own_failure)
{
    Pipe pipe;
    ::close(pipe.read_end);
    errno = ENOSPC;
    { Fd dropped {pipe.read_end}; }  // its close fails (EBADF), which must not show
    EXPECT_EQ(errno, ENOSPC);

    Fd written {pipe.write_end};
    ::close(pipe.write_end);  // closed behind its owner's back: the owner's close must say so
    EXPECT_EQ(written.close(), EBADF);
    EXPECT_FALSE(written.valid());
    EXPECT_EQ(written.close(), 0) << "a second close has nothing to close";
}
