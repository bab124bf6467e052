// Owned file descriptors and directory streams: `Fd` closes its descriptor and `Dir` its stream when
// they go. Used wherever the back end opens a file, a folder or an eventfd itself (recordings, saved
// images, the start-up write probe, the update install, the X11 waker).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace qv::platform {

// One open descriptor, or none (-1). Closing never changes errno: a caller that reads errno after a
// failed call may let the descriptor go first.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // Hands the descriptor to a new owner (fdopendir, say); this one then holds none.
    int release() { return std::exchange(m_fd, -1); }

    // Closes now, keeping errno as it was.
    void reset()
    {
        if (m_fd < 0) return;
        int saved = errno;
        ::close(std::exchange(m_fd, -1));
        errno = saved;
    }

    // Closes now and answers 0 or the errno of the close: a file just written may report a failed
    // write only here.
    int close()
    {
        if (m_fd < 0) return 0;
        return ::close(std::exchange(m_fd, -1)) == 0 ? 0 : errno;
    }

private:
    int m_fd {-1};
};

struct DirCloser {
    void operator()(DIR* dir) const
    {
        if (!dir) return;
        int saved = errno;
        ::closedir(dir);
        errno = saved;
    }
};
// An open directory stream (opendir, fdopendir).
using Dir = std::unique_ptr<DIR, DirCloser>;

}  // namespace qv::platform
