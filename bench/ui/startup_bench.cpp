// Start-up of the built program under an X server (run under xvfb-run, with or without a window
// manager such as openbox): from the spawn of
// `quilvar-pro FILE` to the mapping of the window named after the file, and on to the settled
// view (the last change of the window's pixels, seen by polling its image until it stays the
// same for a while), for 16 MiB, 1 GiB and a 4 GiB sparse file, with the program's resident
// memory and bytes read at the window; then the first key, Ctrl+End sent to the settled window,
// to the view settled again. The spawn of /bin/true to its exit is the baseline. Each start
// gets a fresh HOME and TMPDIR, so no running instance takes the file over.
// QUILVAR_BENCH_PROGRAM names another build's quilvar-pro to measure in the same run.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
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

const char *program()
{
    const char *other = getenv("QUILVAR_BENCH_PROGRAM");
    return other && *other ? other : QUILVAR_PROGRAM;
}

// The X connection, told of the root window's children being mapped. One for the whole run:
// the server resets when its last client leaves, and refuses connections meanwhile.
struct Display {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_screen_t *screen = nullptr;
    Display()
    {
        if (xcb_connection_has_error(connection))
            return;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    ~Display() { xcb_disconnect(connection); }
    bool usable() const { return screen != nullptr; }
    static Display &shared()
    {
        static Display display;
        return display;
    }

    // window or, under a window manager's frame, the window inside it named name; else 0.
    xcb_window_t named(xcb_window_t window, const std::string &name, int depth = 3)
    {
        if (windowName(connection, window) == name)
            return window;
        xcb_query_tree_reply_t *tree =
            depth > 0 ? xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr)
                      : nullptr;
        xcb_window_t found = 0;
        if (tree) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            for (int k = 0; k < xcb_query_tree_children_length(tree) && !found; ++k)
                found = named(children[k], name, depth - 1);
            free(tree);
        }
        return found;
    }

    // The window named name once mapped, or 0 when the connection ends first.
    xcb_window_t waitForWindow(const std::string &name)
    {
        while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
            xcb_window_t mapped = 0;
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                mapped = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
            free(event);
            if (xcb_window_t window = mapped ? named(mapped, name) : 0)
                return window;
        }
        return 0;
    }

    // A hash of the window's pixels (0 when they cannot be read).
    size_t pixels(xcb_window_t window)
    {
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        if (!geometry)
            return 0;
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                          geometry->height, ~0u),
            nullptr);
        free(geometry);
        if (!image)
            return 0;
        const size_t hash = std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char *>(xcb_get_image_data(image)),
                             size_t(xcb_get_image_data_length(image))));
        free(image);
        return hash;
    }

    // Polls the window's pixels, which were before at start, until they stayed the same for
    // kQuiet; the time of their last change (start when they did not change).
    Clock::time_point settled(xcb_window_t window, Clock::time_point start, size_t before)
    {
        constexpr auto kQuiet = std::chrono::milliseconds(700);
        Clock::time_point last = start;
        size_t seen = before;
        while (Clock::now() - last < kQuiet && Clock::now() - start < std::chrono::seconds(20)) {
            const size_t now = pixels(window);
            if (now != seen) {
                seen = now;
                last = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return last;
    }

    xcb_keycode_t keycodeOf(xcb_keysym_t symbol)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)),
            nullptr);
        if (!mapping)
            return 0;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        xcb_keycode_t found = 0;
        for (int k = 0; k < count * mapping->keysyms_per_keycode && !found; ++k)
            if (symbols[k] == symbol)
                found = xcb_keycode_t(setup->min_keycode + k / mapping->keysyms_per_keycode);
        free(mapping);
        return found;
    }

    // Presses and releases key with Control held, sent to window.
    void sendControlKey(xcb_window_t window, xcb_keycode_t key)
    {
        for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t event = {};
            event.response_type = type;
            event.detail = key;
            event.time = XCB_CURRENT_TIME;
            event.root = screen->root;
            event.event = window;
            event.child = XCB_NONE;
            event.state = XCB_MOD_MASK_CONTROL;
            event.same_screen = 1;
            xcb_send_event(connection, 0, window,
                           XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char *>(&event));
        }
        xcb_flush(connection);
    }
};

struct Timings {
    std::vector<double> milliseconds;
    void add(Clock::duration elapsed, benchmark::State &state)
    {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        state.SetIterationTime(seconds);
        milliseconds.push_back(seconds * 1000);
    }
    double median()
    {
        std::sort(milliseconds.begin(), milliseconds.end());
        return milliseconds.empty() ? 0 : milliseconds[milliseconds.size() / 2];
    }
};

// The program started on file, until its window is mapped; ended at destruction.
struct Started {
    QTemporaryDir home;
    Clock::time_point start = Clock::now();
    pid_t child;
    xcb_window_t window;
    Clock::time_point mapped;
    Started(Display &display, const QString &file)
        : child(spawn({program(), QFile::encodeName(file).toStdString()},
                      freshEnvironment(home.path()))),
          window(display.waitForWindow(QFileInfo(file).fileName().toStdString())),
          mapped(Clock::now())
    {
    }
    ~Started()
    {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
};

void BM_StartToSettledView(benchmark::State &state)
{
    Display &display = Display::shared();
    if (!display.usable()) {
        state.SkipWithError("no X server (run under xvfb-run)");
        return;
    }
    const QString file = fileOfSize(state.range(0));
    double rssKiB = 0, readBytes = 0;
    Timings toWindow, toSettled;
    for (auto _ : state) {
        Started run(display, file);
        if (!run.window) {
            state.SkipWithError("the program ended without its window");
            break;
        }
        rssKiB = procField(run.child, "status", "VmRSS");
        readBytes = procField(run.child, "io", "read_bytes");
        toWindow.milliseconds.push_back(
            std::chrono::duration<double, std::milli>(run.mapped - run.start).count());
        toSettled.add(display.settled(run.window, run.mapped, 0) - run.start, state);
    }
    state.counters["window_median_ms"] = toWindow.median();
    state.counters["settled_median_ms"] = toSettled.median();
    state.counters["rss_MiB"] = rssKiB / 1024;
    state.counters["read_MiB"] = readBytes / (1 << 20);
}
BENCHMARK(BM_StartToSettledView)->Arg(16 << 20)->Arg(int64_t(1) << 30)->Arg(int64_t(4) << 30)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A user's first key: Ctrl+End in the settled window, to the view settled again.
void BM_FirstCtrlEnd(benchmark::State &state)
{
    Display &display = Display::shared();
    if (!display.usable()) {
        state.SkipWithError("no X server (run under xvfb-run)");
        return;
    }
    const xcb_keycode_t end = display.keycodeOf(0xff57); // XK_End
    const QString file = fileOfSize(state.range(0));
    Timings key;
    for (auto _ : state) {
        Started run(display, file);
        if (!run.window || !end) {
            state.SkipWithError("no window, or no End key on the keyboard");
            break;
        }
        display.settled(run.window, run.mapped, 0);
        const size_t before = display.pixels(run.window);
        const Clock::time_point sent = Clock::now();
        display.sendControlKey(run.window, end);
        const Clock::time_point last = display.settled(run.window, sent, before);
        if (last == sent) {
            state.SkipWithError("Ctrl+End changed nothing in the window");
            break;
        }
        key.add(last - sent, state);
    }
    state.counters["median_ms"] = key.median();
}
BENCHMARK(BM_FirstCtrlEnd)->Arg(16 << 20)->Arg(int64_t(1) << 30)->Arg(int64_t(4) << 30)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
