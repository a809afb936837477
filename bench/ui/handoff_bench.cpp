// Hand-offs to a running instance: the launcher and a second start of the application, each
// timed from exec to a stub instance on the socket (which answers "ok"), and the parse and
// routing of a large request.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "instancesocket.h"
#include "shell/ArgumentRouting.h"
#include "shell/SingleInstanceServer.h"

// Measures how long a request takes from the spawn of a process until a listening Unix socket has
// it, using manual timing. The stub serves on its own thread and hands one timestamp at a time to
// the benchmark thread through a mutex, a flag and a condition variable. A benchmark therefore
// builds the stub first, then spawns a child and collects its timestamp before spawning the next.
// The run of /bin/true shows how much of the figures is bare process creation. The last benchmark
// uses neither process nor socket: it encodes one request and repeats parse and routing on it.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// A stub instance: accepts, reads a whole request, answers "ok\n", notes the time.
class StubInstance {
public:
    StubInstance()
    {
        const QString runtime = m_folder.path();
        // Must come before any spawn: the children are given this process's environ, and so get
        // the private temporary folder as their runtime folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        char path[4096];
        InstanceSocketQueryPath(false, path, sizeof path);
        m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, path);
        bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // The socket listens before the constructor returns, so a child that connects before
        // serve() reaches accept() waits in the backlog instead of being refused.
        listen(m_fd, 8);
        // Started in the body rather than in an initializer, because the mutex, condition variable
        // and flag are declared after m_thread and must exist before serve() touches them.
        m_thread = std::thread([this] { serve(); });
    }
    ~StubInstance()
    {
        // Wakes a serve() blocked in accept(), which then fails and ends the loop. The join has to
        // follow, since destroying a joinable std::thread terminates the process.
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    Clock::time_point awaitRequest()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers both orders: if the request came before this call, the wait returns
        // at once. Clearing the flag afterwards makes the next call wait for a new request.
        m_ready.wait(lock, [this] { return m_received; });
        m_received = false;
        return m_at;
    }

private:
    void serve()
    {
        for (;;) {
            const int connection = accept(m_fd, nullptr, nullptr);
            if (connection < 0)
                return;
            QByteArray request;
            char buffer[65536];
            ssize_t n;
            QStringList arguments;
            // A request can arrive in pieces, so the bytes gathered so far are parsed again after
            // each read, until the parser reports something other than Incomplete or the peer
            // closes.
            while ((n = read(connection, buffer, sizeof buffer)) > 0) {
                request.append(buffer, n);
                if (SingleInstanceServer::parseRequest(request, &arguments) !=
                    SingleInstanceServer::Parse::Incomplete)
                    break;
            }
            // Taken before the reply and the lock, so neither counts towards the launcher's time.
            const auto at = Clock::now();
            write(connection, "ok\n", 3);
            close(connection);
            std::lock_guard lock(m_mutex);
            m_at = at;
            m_received = true;
            m_ready.notify_one();
        }
    }
    QTemporaryDir m_folder;
    int m_fd;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_received = false;
    Clock::time_point m_at;
};

// Starts program by its path, without a PATH search, with argument as its one argument. The caller
// has to reap the returned process with waitpid().
pid_t spawn(const char *program, const char *argument)
{
    char *arguments[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
    pid_t child = 0;
    posix_spawn(&child, program, nullptr, nullptr, arguments, environ);
    return child;
}

// Baseline: exec to exit of /bin/true on this machine.
void BM_SpawnTrueBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        waitpid(spawn("/bin/true", "/"), nullptr, 0);
        // SetIterationTime() takes seconds, so a run of 1.5 ms is passed as 0.0015 although the
        // report shows milliseconds.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_SpawnTrueBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LauncherToRunningInstance(benchmark::State &state)
{
    StubInstance instance;
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t child = spawn(QUILVAR_LAUNCHER, "/");
        const auto received = instance.awaitRequest();
        // The interval ends at the stub's timestamp, not at the child's exit; the child is reaped
        // after the time has been recorded.
        state.SetIterationTime(std::chrono::duration<double>(received - start).count());
        waitpid(child, nullptr, 0);
    }
}
BENCHMARK(BM_LauncherToRunningInstance)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SecondStartHandOff(benchmark::State &state)
{
    StubInstance instance;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t child = spawn(QUILVAR_PROGRAM, "/");
        int status = 0;
        waitpid(child, &status, 0);
        // Unlike the launcher's figure, this one runs to the child's exit, so it includes the wait
        // for the answer and the shutdown of the process.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The timestamp itself is not used; the call clears the stub's flag before the next child
        // starts.
        instance.awaitRequest();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the second start did not end with 0");
    }
}
BENCHMARK(BM_SecondStartHandOff)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ParseAndRouteThousandPaths(benchmark::State &state)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; i++)
        paths.push_back("/home/user/data/some folder/file-" + std::to_string(i) + ".bin");
    std::vector<const char *> pointers;
    for (const std::string &p : paths)
        pointers.push_back(p.c_str());
    char *bytes = nullptr;
    size_t length = 0;
    InstanceSocketEncodeRequest(pointers.data(), pointers.size(), &bytes, &length);
    // QByteArray copies the bytes, so the encoder's buffer can be freed before the loop.
    const QByteArray request(bytes, qsizetype(length));
    free(bytes);
    for (auto _ : state) {
        QStringList arguments;
        SingleInstanceServer::parseRequest(request, &arguments);
        int opened = 0;
        for (const QString &argument : arguments)
            opened += ArgumentRouting::route(argument).kind == RoutedArgument::OpenPath;
        benchmark::DoNotOptimize(opened);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ParseAndRouteThousandPaths)->Unit(benchmark::kMillisecond);

} // namespace
