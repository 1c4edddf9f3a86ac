// Times a program's window from outside, as a person at the screen meets it, on the current X
// display (run under Xvfb):
//   launch: from just before the process is started to the first frame whose list area below the
//     search field is covered with cards, and to the last change of that area before it stays
//     still for a while (the list settled);
//   answering: the window is sent a _NET_WM_PING every 10 ms from the moment it is mapped until
//     typing starts; the longest wait for an answer is the longest the UI thread left its events
//     waiting;
//   keystroke: the search field is clicked, then each letter of each word is typed through XTEST
//     and erased again with BackSpace; each key is timed to the first repaint the server sees below
//     the search field (XDamage), and, beside it, to the field's own repaint (the echo).
// Which keys change what the list shows is found beforehand in the home's index, with the list's
// own full-text statement: a key that leaves the first cards as they were has no repaint to wait
// for, so it is typed at a person's pace and counted apart, never timed as a fast one.
//
//   lorelight_window_timer --home DIR --words w1,w2 [--list-top 64] [--idle-ms 2000] -- program args
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

struct Options {
    std::string home;
    std::vector<std::string> words;
    int listTop = 64;
    int fieldY = 40;
    int idleMs = 2000;
    int settleMs = 1500;
    int keyTimeoutMs = 5000;
    std::string snapshots;
    std::string log = "/dev/null";
    std::vector<std::string> program;
};

std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string piece; std::getline(in, piece, by);)
        if (!piece.empty()) out.push_back(piece);
    return out;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string v = argv[++i];
        if (a == "--home")
            o.home = v;
        else if (a == "--words")
            o.words = split(v, ',');
        else if (a == "--list-top")
            o.listTop = std::atoi(v.c_str());
        else if (a == "--field-y")
            o.fieldY = std::atoi(v.c_str());
        else if (a == "--idle-ms")
            o.idleMs = std::atoi(v.c_str());
        else if (a == "--settle-ms")
            o.settleMs = std::atoi(v.c_str());
        else if (a == "--snapshots")
            o.snapshots = v;
        else if (a == "--log")
            o.log = v;
        else
            return std::nullopt;
    }
    for (; i < argc; ++i)
        o.program.push_back(argv[i]);
    if (o.home.empty() || o.program.empty()) return std::nullopt;
    for (const std::string& w : o.words)
        for (char c : w)
            if (c < 'a' || c > 'z') return std::nullopt;
    return o;
}

// What the first cards of the list show for a search text, as (pinned, created) keys, in the list's
// order: the list index walked until the first matches (a common word's million matches are never
// sorted). Two texts whose first keys differ show different first
// cards; equal keys may still be different notes of the same time, so such a key is not timed.
class ListOracle {
public:
    explicit ListOracle(const std::string& home) {
        const std::string path = home + "/databases/lorelight.db";
        if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
    }
    ~ListOracle() { sqlite3_close(_db); }
    ListOracle(const ListOracle&) = delete;
    ListOracle& operator=(const ListOracle&) = delete;

    std::vector<std::string> firstKeys(const std::string& text, int n) {
        std::string sql;
        std::string match;
        if (text.empty()) {
            sql = "SELECT is_pinned, created_at FROM entries_index WHERE is_deleted = 0 AND is_archived = 0"
                  " ORDER BY is_pinned DESC, created_at DESC LIMIT ?1";
        } else {
            // The typed text is one word of letters: a prefix term once it has two of them.
            if (text.size() < 2) return {};
            match = "\"" + text + "\"*";
            sql = "SELECT is_pinned, created_at FROM entries_index INDEXED BY idx_entries_list WHERE "
                  "is_deleted = 0"
                  " AND is_archived = 0 AND rowid IN (SELECT rowid FROM entries_search WHERE entries_search"
                  " MATCH ?2) ORDER BY is_pinned DESC, created_at DESC LIMIT ?1";
        }
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(_db));
        sqlite3_bind_int(q, 1, n);
        if (!match.empty()) sqlite3_bind_text(q, 2, match.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::string> keys;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const auto* created = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
            keys.push_back(std::to_string(sqlite3_column_int(q, 0)) + " " + (created ? created : ""));
        }
        sqlite3_finalize(q);
        return keys;
    }

private:
    sqlite3* _db = nullptr;
};

// One key of the typing script and what it should do to the list.
struct Key {
    bool erase = false;
    char letter = 0;
    std::string textAfter;
    bool listChanges = false;
};

std::vector<Key> typingScript(const Options& o, ListOracle& oracle) {
    constexpr int kFirstCards = 3;
    std::vector<Key> keys;
    std::vector<std::string> shown = oracle.firstKeys("", kFirstCards);
    for (const std::string& word : o.words) {
        std::string text;
        auto add = [&](Key k) {
            std::vector<std::string> next = oracle.firstKeys(k.textAfter, kFirstCards);
            k.listChanges = next != shown;
            shown = std::move(next);
            keys.push_back(k);
        };
        for (char c : word) {
            text += c;
            add({false, c, text, false});
        }
        while (!text.empty()) {
            text.pop_back();
            add({true, 0, text, false});
        }
    }
    return keys;
}

class Timer {
public:
    explicit Timer(Options o)
        : _o(std::move(o)) {}

    int run() {
        _dpy = XOpenDisplay(nullptr);
        if (!_dpy) return fail("no X display (run under xvfb-run)");
        int major = 0, minor = 0, event = 0, error = 0;
        if (!XTestQueryExtension(_dpy, &event, &error, &major, &minor))
            return fail("no XTEST on this display");
        if (!XDamageQueryExtension(_dpy, &_damageEvent, &error)) return fail("no DAMAGE on this display");
        _root = DefaultRootWindow(_dpy);
        _wmProtocols = XInternAtom(_dpy, "WM_PROTOCOLS", False);
        _ping = XInternAtom(_dpy, "_NET_WM_PING", False);
        _pidAtom = XInternAtom(_dpy, "_NET_WM_PID", False);
        // Window maps, and the window's answers to pings, which it sends to the root.
        XSelectInput(_dpy, _root, SubstructureNotifyMask | StructureNotifyMask);
        XSync(_dpy, False);

        ListOracle oracle(_o.home);
        const std::vector<Key> script = typingScript(_o, oracle);

        const double started = nowMs();
        if (!spawn()) return fail("cannot start the program");
        if (!waitForWindow(started + 60000)) return stop(fail("no window within 60 s"));
        _mapped = nowMs() - started;
        _damage = XDamageCreate(_dpy, _window, XDamageReportRawRectangles);
        XSelectInput(_dpy, _window, StructureNotifyMask);
        updateGeometry();
        sendPing();
        launch(started);
        _startUpPing = _worstPing;
        _startUpPingAt = _worstPingAt - started;
        _worstPing = 0;
        // The start-up's work goes on behind the first page: typing starts once it has had time.
        pump(nowMs() + _o.idleMs, [] { return false; });
        const double idlePing = _worstPing;
        _worstPing = 0;
        if (!focusSearchField()) return stop(fail("the window lost its size"));
        // Each ping wakes the window's threads: while keys are timed, none is sent.
        _pinging = false;
        type(script);
        report(script, idlePing);
        return stop(0);
    }

private:
    int fail(const char* what) {
        std::fprintf(stderr, "window timer: %s\n", what);
        return 1;
    }

    int stop(int code) {
        if (_child > 0) {
            ::kill(_child, SIGTERM);
            const double until = nowMs() + 10000;
            int status = 0;
            while (::waitpid(_child, &status, WNOHANG) == 0) {
                if (nowMs() > until) {
                    ::kill(_child, SIGKILL);
                    ::waitpid(_child, &status, 0);
                    break;
                }
                ::usleep(20000);
            }
        }
        if (_dpy) XCloseDisplay(_dpy);
        return code;
    }

    bool spawn() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "LORELIGHT_HOME=", 15) != 0) env.emplace_back(*e);
        env.push_back("LORELIGHT_HOME=" + _o.home);
        std::vector<char*> envp, argv;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (std::string& a : _o.program)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, _o.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const int rc = posix_spawnp(&_child, argv[0], &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        return rc == 0;
    }

    std::optional<long> pidOf(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(_dpy, w, _pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) != Success ||
            !data)
            return std::nullopt;
        std::optional<long> pid;
        if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
        XFree(data);
        return pid;
    }

    static long parentOf(long pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may hold spaces; the state and the parent follow its end.
        const size_t end = line.rfind(')');
        if (end == std::string::npos) return -1;
        std::istringstream rest(line.substr(end + 1));
        std::string state;
        long parent = -1;
        rest >> state >> parent;
        return parent;
    }

    bool waitForWindow(double until) {
        while (nowMs() < until) {
            if (!waitForEvents(until)) continue;
            while (XPending(_dpy)) {
                XEvent e;
                XNextEvent(_dpy, &e);
                if (e.type != MapNotify || e.xmap.event != _root || e.xmap.override_redirect) continue;
                XWindowAttributes a;
                if (!XGetWindowAttributes(_dpy, e.xmap.window, &a) || a.width < 300 || a.height < 300)
                    continue;
                // The program may be started through another (a profiler): its child's window counts.
                const std::optional<long> pid = pidOf(e.xmap.window);
                if (!pid || (*pid != _child && parentOf(*pid) != _child)) continue;
                _window = e.xmap.window;
                return true;
            }
            int status = 0;
            if (::waitpid(_child, &status, WNOHANG) == _child) {
                _child = -1;
                return false;
            }
        }
        return false;
    }

    bool waitForEvents(double until) {
        XFlush(_dpy);
        if (XPending(_dpy)) return true;
        // A ping is due every few milliseconds, whatever else is awaited.
        double wake = until;
        if (_pinging && _pingSentAt < 0 && _window) wake = std::min(wake, _nextPingAt);
        pollfd fd{ConnectionNumber(_dpy), POLLIN, 0};
        const int ms = int(std::max(0.0, wake - nowMs()));
        ::poll(&fd, 1, std::min(ms, 1000));
        if (_pinging && _pingSentAt < 0 && _window && nowMs() >= _nextPingAt) sendPing();
        return XPending(_dpy) > 0;
    }

    void sendPing() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = _window;
        e.xclient.message_type = _wmProtocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(_ping);
        e.xclient.data.l[1] = long(++_pingSerial);
        e.xclient.data.l[2] = long(_window);
        XSendEvent(_dpy, _window, False, NoEventMask, &e);
        XFlush(_dpy);
        _pingSentAt = nowMs();
    }

    // Often enough to see a turn of 50 ms, seldom enough to cost the window nothing it would notice.
    static constexpr double kPingEveryMs = 10;

    struct Damage {
        double at;
        int x, y, w, h;
    };

    // Reads what arrived: damage is handed to `onDamage`, answers to pings are timed.
    template <typename OnDamage> void drain(OnDamage&& onDamage) {
        while (XPending(_dpy)) {
            XEvent e;
            XNextEvent(_dpy, &e);
            const double at = nowMs();
            if (e.type == _damageEvent + XDamageNotify) {
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
                onDamage(Damage{at, d.area.x, d.area.y, d.area.width, d.area.height});
            } else if (e.type == ClientMessage && e.xclient.window == _root &&
                       Atom(e.xclient.data.l[0]) == _ping && e.xclient.data.l[1] == long(_pingSerial)) {
                if (_pingSentAt >= 0) {
                    if (at - _pingSentAt > _worstPing) {
                        _worstPing = at - _pingSentAt;
                        _worstPingAt = _pingSentAt;
                    }
                    ++_pings;
                }
                _pingSentAt = -1;
                _nextPingAt = at + kPingEveryMs;
            } else if (e.type == ConfigureNotify && e.xconfigure.window == _window) {
                _width = e.xconfigure.width;
                _height = e.xconfigure.height;
            }
        }
    }

    // Runs the event loop until `until` or until `done` says so.
    template <typename Done, typename OnDamage> void pump(double until, Done&& done, OnDamage&& onDamage) {
        while (nowMs() < until && !done()) {
            waitForEvents(std::min(until, nowMs() + 5));
            drain(onDamage);
        }
    }
    template <typename Done> void pump(double until, Done&& done) {
        pump(until, done, [](const Damage&) {});
    }

    bool inList(const Damage& d) const { return d.y + d.h > _o.listTop; }
    // One repaint may cover both the field and the list.
    bool inField(const Damage& d) const { return d.y < _o.listTop; }

    void updateGeometry() {
        XWindowAttributes a;
        XGetWindowAttributes(_dpy, _window, &a);
        _width = a.width;
        _height = a.height;
    }

    // The share of the list area (below the search field) that is not the window's background,
    // sampled on a grid; cards cover most of their column, an empty or blank list almost nothing.
    double listCoverage(int snapshot) {
        const int top = _o.listTop;
        if (_height <= top + 10) return 0;
        XImage* img =
            XGetImage(_dpy, _window, 0, top, unsigned(_width), unsigned(_height - top), AllPlanes, ZPixmap);
        if (!img) return 0;
        const unsigned long background = XGetPixel(img, 2, 2);
        long differ = 0, all = 0;
        for (int y = 0; y < img->height; y += 3)
            for (int x = 0; x < img->width; x += 3, ++all)
                if (XGetPixel(img, x, y) != background) ++differ;
        if (!_o.snapshots.empty()) writeSnapshot(img, snapshot);
        XDestroyImage(img);
        return all ? double(differ) / double(all) : 0;
    }

    void writeSnapshot(XImage* img, int n) {
        std::ofstream out(_o.snapshots + "/list-" + std::to_string(n) + ".ppm", std::ios::binary);
        out << "P6\n" << img->width << ' ' << img->height << "\n255\n";
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                const char rgb[3] = {char((p >> 16) & 0xff), char((p >> 8) & 0xff), char(p & 0xff)};
                out.write(rgb, 3);
            }
    }

    void launch(double started) {
        constexpr double kCovered = 0.25;
        const double until = started + 60000;
        bool dirty = true;
        double lastListDamage = nowMs();
        int snapshot = 0;
        auto onDamage = [&](const Damage& d) {
            if (!inList(d)) return;
            dirty = true;
            lastListDamage = d.at;
        };
        // First frame with cards: the list area looked at after each burst of damage to it.
        while (_firstCards < 0 && nowMs() < until) {
            waitForEvents(std::min(until, nowMs() + 5));
            drain(onDamage);
            if (!dirty) continue;
            dirty = false;
            XSync(_dpy, False);
            drain(onDamage);
            if (listCoverage(snapshot++) >= kCovered) _firstCards = lastListDamage - started;
        }
        // Settled: the list area left unchanged for a while.
        pump(
            until, [&] { return nowMs() - lastListDamage >= _o.settleMs; }, onDamage);
        _settled = lastListDamage - started;
        if (!_o.snapshots.empty()) listCoverage(1000);
    }

    void click(int x, int y) {
        int rootX = 0, rootY = 0;
        Window child;
        XTranslateCoordinates(_dpy, _window, _root, x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(_dpy, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(_dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(_dpy, 1, False, CurrentTime);
        XFlush(_dpy);
    }

    bool focusSearchField() {
        if (_width < 100) return false;
        // Keys go to the window with the input focus; no window manager hands it out here.
        XSetInputFocus(_dpy, _window, RevertToParent, CurrentTime);
        click(_width / 2, _o.fieldY);
        double last = nowMs();
        pump(
            nowMs() + 5000, [&] { return nowMs() - last >= 500; },
            [&](const Damage& d) {
                if (inList(d)) last = d.at;
            });
        return true;
    }

    void sendKey(const Key& k) {
        const KeySym sym = k.erase ? XK_BackSpace : XStringToKeysym(std::string(1, k.letter).c_str());
        const KeyCode code = XKeysymToKeycode(_dpy, sym);
        XTestFakeKeyEvent(_dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(_dpy, code, False, CurrentTime);
        XFlush(_dpy);
    }

    void type(const std::vector<Key>& script) {
        // A person's pace: the next key comes no sooner than this after the one before.
        constexpr double kKeyGapMs = 120;
        // The list has finished its repaint once no more of it comes for this long.
        constexpr double kQuietMs = 150;
        for (const Key& k : script) {
            double echo = -1, list = -1, lastList = -1;
            const double sent = nowMs();
            sendKey(k);
            const double until = sent + _o.keyTimeoutMs;
            pump(
                until,
                [&] {
                    const double now = nowMs();
                    if (now - sent < kKeyGapMs) return false;
                    if (!k.listChanges) return now - sent >= 3 * kKeyGapMs;
                    return list >= 0 && now - lastList >= kQuietMs;
                },
                [&](const Damage& d) {
                    if (inList(d)) {
                        if (list < 0) list = d.at;
                        lastList = d.at;
                    }
                    if (inField(d) && echo < 0) echo = d.at;
                });
            _echo.push_back(echo < 0 ? _o.keyTimeoutMs : echo - sent);
            if (!k.listChanges) {
                ++_untimed;
                continue;
            }
            if (list < 0) ++_missed;
            const double ms = list < 0 ? _o.keyTimeoutMs : list - sent;
            (k.erase ? _erased : _typed).push_back(ms);
            if (ms >= _slowestMs) {
                _slowestMs = ms;
                _slowestText = k.textAfter;
            }
        }
    }

    void report(const std::vector<Key>& script, double idlePing) {
        std::vector<double> all = _typed;
        all.insert(all.end(), _erased.begin(), _erased.end());
        std::printf("program: %s\n", _o.program.front().c_str());
        std::printf("window mapped: %.0f ms from the process start\n", _mapped);
        std::printf("first cards painted: %.0f ms from the process start; list settled: %.0f ms\n",
                    _firstCards, _settled);
        std::printf("longest wait for the UI thread (ping answer, %d pings): %.1f ms from the map to the "
                    "settled list (from %.0f ms after the process start), %.1f ms in the %d ms after it\n",
                    _pings, _startUpPing, _startUpPingAt, idlePing, _o.idleMs);
        std::printf(
            "keystroke to list repaint: median %.1f ms, worst %.1f ms (\"%s\") over %zu keys; typed "
            "letters median %.1f ms over %zu, erasing median %.1f ms over %zu; %d of %zu keys left the "
            "first cards as they were and were not timed; %d timed keys showed no repaint within %d "
            "ms (counted at that)\n",
            median(all), worst(all), _slowestText.c_str(), all.size(), median(_typed), _typed.size(),
            median(_erased), _erased.size(), _untimed, script.size(), _missed, _o.keyTimeoutMs);
        std::printf("keystroke to the field's own repaint: median %.1f ms, worst %.1f ms over %zu keys\n",
                    median(_echo), worst(_echo), _echo.size());
        std::printf(
            "figures: launch_ms=%.1f settled_ms=%.1f key_median_ms=%.2f key_worst_ms=%.2f keys=%zu "
            "typed_median_ms=%.2f echo_median_ms=%.2f start_ping_ms=%.1f idle_ping_ms=%.1f missed=%d\n",
            _firstCards, _settled, median(all), worst(all), all.size(), median(_typed), median(_echo),
            _startUpPing, idlePing, _missed);
        std::fflush(stdout);
    }

    Options _o;
    Display* _dpy = nullptr;
    Window _root = 0;
    Window _window = 0;
    ::Damage _damage = 0;
    int _damageEvent = 0;
    Atom _wmProtocols = None, _ping = None, _pidAtom = None;
    pid_t _child = -1;
    int _width = 0, _height = 0;
    // The ping in flight (sent at, or -1), and when the next one is due.
    double _pingSentAt = -1, _nextPingAt = 0;
    unsigned long _pingSerial = 0;
    int _pings = 0;
    bool _pinging = true;
    double _worstPing = 0, _startUpPing = 0;
    // When the longest wait began (for the start-up's, from the process start).
    double _worstPingAt = 0, _startUpPingAt = 0;
    double _mapped = -1, _firstCards = -1, _settled = -1;
    std::vector<double> _typed, _erased, _echo;
    int _untimed = 0, _missed = 0;
    double _slowestMs = 0;
    std::string _slowestText;
};

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> o = parse(argc, argv);
    if (!o) {
        std::fprintf(stderr,
                     "usage: %s --home DIR [--words w1,w2 (a-z only)] [--list-top PX] [--field-y PX] "
                     "[--idle-ms MS] [--settle-ms MS] [--snapshots DIR] [--log FILE] -- program [args]\n",
                     argv[0]);
        return 2;
    }
    try {
        return Timer(*o).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window timer: %s\n", e.what());
        return 1;
    }
}
