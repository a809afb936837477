// Watches a named pipe (any other file at the path is ignored) while code that must never block on it runs: a reader waiting in
// open() is seen (a non-blocking open for writing succeeds only then) and let go at once, so
// that a faulty open returns instead of hanging the test.
#pragma once
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class FifoWatch {
public:
    explicit FifoWatch(const std::string &path)
        : m_thread([this, path] {
              while (!m_stop) {
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  struct stat status;
                  if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
                      m_blocked = true;
                  if (fd >= 0)
                      ::close(fd);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~FifoWatch() { stop(); }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    // Whether anything opened the pipe for reading while it was watched.
    bool sawAReader()
    {
        stop();
        return m_blocked;
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<bool> m_stop{false}, m_blocked{false};
    std::thread m_thread;
};
