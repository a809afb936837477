// Start-up of the built program under an X server (run under xvfb-run): from the spawn of
// `quilvar-pro FILE` to the mapping of the window named after the file, for 16 MiB, 1 GiB and a
// 4 GiB sparse file, with the program's resident memory and bytes read at that moment; the
// spawn of /bin/true to its exit as the baseline. Each start gets a fresh HOME and TMPDIR, so
// no running instance takes the file over.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <xcb/xcb.h>

#include "patternfile.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &environment)
{
    std::vector<char *> argv, envp;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t child = 0;
    posix_spawn(&child, arguments[0].c_str(), nullptr, nullptr, argv.data(), envp.data());
    return child;
}

// This process's environment with HOME and TMPDIR in folder, no XDG folders, no session bus.
std::vector<std::string> freshEnvironment(const QString &folder)
{
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "HOME" && name != "TMPDIR" && name.rfind("XDG_", 0) != 0 &&
            name != "DBUS_SESSION_BUS_ADDRESS" && name != "QT_QPA_PLATFORM")
            environment.push_back(entry);
    }
    const std::string path = QFile::encodeName(folder).toStdString();
    environment.push_back("HOME=" + path);
    environment.push_back("TMPDIR=" + path);
    environment.push_back("QT_QPA_PLATFORM=xcb");
    return environment;
}

std::string windowName(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256),
        nullptr);
    std::string name;
    if (reply) {
        name.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                    size_t(xcb_get_property_value_length(reply)));
        free(reply);
    }
    return name;
}

// A field of /proc/<pid>/<file> as a number ("VmRSS" in kB, "read_bytes").
double procField(pid_t pid, const char *file, const char *field)
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^%1:\\s*(\\d+)").arg(QLatin1String(field)),
                           QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(proc.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

QString fileOfSize(int64_t size)
{
    if (size == 16 << 20) {
        const QString path = QDir::tempPath() + QStringLiteral("/startup_bench_16m.bin");
        QFile file(path);
        if (QFileInfo(path).size() != size && file.open(QIODevice::WriteOnly))
            file.write(patternBytes(size));
        return path;
    }
    if (size == int64_t(1) << 30)
        return patternFile(QStringLiteral("startup_bench_1g.bin"), size);
    const QString path = QDir::tempPath() + QStringLiteral("/startup_bench_sparse.bin");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    return path;
}

void BM_StartToWindow(benchmark::State &state)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        state.SkipWithError("no X server (run under xvfb-run)");
        return;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const QString file = fileOfSize(state.range(0));
    const std::string name = QFileInfo(file).fileName().toStdString();
    double rssKiB = 0, readBytes = 0;
    std::vector<double> milliseconds;
    for (auto _ : state) {
        QTemporaryDir home;
        const auto start = Clock::now();
        const pid_t child = spawn({QUILVAR_PROGRAM, QFile::encodeName(file).toStdString()},
                                  freshEnvironment(home.path()));
        bool shown = false;
        while (!shown) {
            xcb_generic_event_t *event = xcb_wait_for_event(connection);
            if (!event)
                break;
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                shown = windowName(connection,
                                   reinterpret_cast<xcb_map_notify_event_t *>(event)->window) == name;
            free(event);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        milliseconds.push_back(seconds * 1000);
        rssKiB = procField(child, "status", "VmRSS");
        readBytes = procField(child, "io", "read_bytes");
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        if (!shown) {
            state.SkipWithError("the program ended without its window");
            break;
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds.empty() ? 0 : milliseconds[milliseconds.size() / 2];
    state.counters["rss_MiB"] = rssKiB / 1024;
    state.counters["read_MiB"] = readBytes / (1 << 20);
    xcb_disconnect(connection);
}
BENCHMARK(BM_StartToWindow)->Arg(16 << 20)->Arg(int64_t(1) << 30)->Arg(int64_t(4) << 30)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Baseline: spawn to exit of /bin/true on this machine.
void BM_SpawnTrueBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        waitpid(spawn({"/bin/true"}, {}), nullptr, 0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_SpawnTrueBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
