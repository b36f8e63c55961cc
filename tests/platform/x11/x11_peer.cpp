// "Another application" for the clipboard and paste tests, written with Xlib so that
// it shares no code with the daemon's XCB clipboard.
//
//   own [--primary] [--chunk BYTES] TARGET[@TYPE]=FILE | silent:TARGET | late:TARGET ...
//       Owns CLIPBOARD (or PRIMARY), prints "ready" and serves until another client takes it, each
//       target with its own name as property type unless one is given; data larger
//       than the chunk goes incrementally. A silent target is listed but never
//       answered; a late one is answered with "late" two seconds after it is asked
//       (printing "late answered"). TARGETS lists meta-targets among the others.
//   get [--multiple] [--time SERVER_TIME] DIR TARGET ...
//       Asks for each target (or all at once with MULTIPLE), as of the given time or
//       of now (CurrentTime), and prints one line per
//       target: "TARGET refused", "TARGET INCR" or "TARGET TYPE FORMAT" with the bytes
//       in DIR/INDEX (32-bit items as 4 bytes each).
//   active-class                prints the active window's "INSTANCE CLASS"
//   wm-ready                    exits 0 once a window it maps is managed (reparented)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Display* d = nullptr;
Window window = 0;

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

Atom atom(const std::string& name) { return XInternAtom(d, name.c_str(), False); }

std::string name(Atom a) {
    char* n = XGetAtomName(d, a);
    std::string s = n ? n : "";
    if (n) XFree(n);
    return s;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for an event the predicate accepts, up to the deadline.
template <class Pred>
bool waitEvent(XEvent& event, Clock::time_point deadline, Pred wanted) {
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &event);
            if (wanted(event)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
        select(ConnectionNumber(d) + 1, &fds, nullptr, nullptr, &tv);
    }
}

Time serverTime() {
    const Atom stamp = atom("PEER_STAMP");
    XChangeProperty(d, window, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    waitEvent(e, Clock::now() + std::chrono::seconds(5),
              [&](const XEvent& ev) { return ev.type == PropertyNotify && ev.xproperty.atom == stamp; });
    return e.xproperty.time;
}

struct Target {
    std::string name;
    std::string bytes;
    enum Kind { normal, silent, late } kind = normal;
    std::string typeName = {};
    Atom atom = 0, type = 0;
};

struct Transfer {
    Window requestor;
    Atom property, type;
    const std::string* bytes;
    std::size_t offset;
};

struct Late {
    XSelectionRequestEvent request;
    Clock::time_point due;
};

void notify(const XSelectionRequestEvent& r, Atom property) {
    XEvent e{};
    e.xselection.type = SelectionNotify;
    e.xselection.requestor = r.requestor;
    e.xselection.selection = r.selection;
    e.xselection.target = r.target;
    e.xselection.property = property;
    e.xselection.time = r.time;
    XSendEvent(d, r.requestor, False, 0, &e);
    XFlush(d);
}

int own(int argc, char** argv) {
    std::size_t chunk = 64 * 1024;
    std::vector<Target> targets;
    std::string selection = "CLIPBOARD";
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--primary") {
            selection = "PRIMARY";
        } else if (arg == "--chunk" && i + 1 < argc) {
            chunk = std::stoul(argv[++i]);
        } else if (arg.rfind("silent:", 0) == 0) {
            targets.push_back({arg.substr(7), "", Target::silent});
        } else if (arg.rfind("late:", 0) == 0) {
            targets.push_back({arg.substr(5), "late", Target::late});
        } else {
            const auto eq = arg.find('='), at = arg.find('@');
            const auto end = std::min(eq, at);
            targets.push_back({arg.substr(0, end), slurp(arg.substr(eq + 1)), Target::normal,
                               at < eq ? arg.substr(at + 1, eq - at - 1) : arg.substr(0, end)});
        }
    }
    for (auto& t : targets) {
        t.atom = atom(t.name);
        t.type = atom(t.typeName.empty() ? t.name : t.typeName);
    }
    const Atom clipboard = atom(selection), targetsAtom = atom("TARGETS"), incr = atom("INCR");
    // Meta-targets among the real ones, as real owners list them.
    std::vector<Atom> list{atom("TIMESTAMP")};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        list.push_back(targets[i].atom);
        if (i == 0) list.push_back(targetsAtom);
        if (i == 1) list.insert(list.end(), {atom("MULTIPLE"), atom("SAVE_TARGETS")});
    }

    XSetSelectionOwner(d, clipboard, window, serverTime());
    if (XGetSelectionOwner(d, clipboard) != window) return 1;
    std::cout << "ready" << std::endl;

    std::vector<Transfer> transfers;
    std::vector<Late> lates;
    for (;;) {
        XEvent e;
        auto deadline = Clock::now() + std::chrono::hours(1);
        for (const auto& l : lates) deadline = std::min(deadline, l.due);
        if (!waitEvent(e, deadline, [](const XEvent&) { return true; })) {
            for (const auto& l : lates) {
                XChangeProperty(d, l.request.requestor, l.request.property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>("late"), 4);
                notify(l.request, l.request.property);
            }
            lates.clear();
            std::cout << "late answered" << std::endl;
            continue;
        }
        if (e.type == SelectionClear) return 0;
        if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
            for (auto it = transfers.begin(); it != transfers.end(); ++it) {
                if (it->requestor != e.xproperty.window || it->property != e.xproperty.atom) continue;
                const std::size_t n = std::min(chunk, it->bytes->size() - it->offset);
                XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(it->bytes->data() + it->offset),
                                static_cast<int>(n));
                it->offset += n;
                if (n == 0) transfers.erase(it);
                XFlush(d);
                break;
            }
            continue;
        }
        if (e.type != SelectionRequest) continue;
        const XSelectionRequestEvent r = e.xselectionrequest;
        const Atom property = r.property ? r.property : r.target;
        if (r.target == targetsAtom) {
            XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            notify(r, property);
            continue;
        }
        const Target* target = nullptr;
        for (const auto& t : targets)
            if (t.atom == r.target) target = &t;
        if (!target) {
            notify(r, None);
        } else if (target->kind == Target::silent) {
            std::cout << "asked " << target->name << std::endl;
        } else if (target->kind == Target::late) {
            lates.push_back({r, Clock::now() + std::chrono::seconds(2)});
        } else if (target->bytes.size() > chunk) {
            XSelectInput(d, r.requestor, PropertyChangeMask);
            const long size = static_cast<long>(target->bytes.size());
            XChangeProperty(d, r.requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            transfers.push_back({r.requestor, property, target->type, &target->bytes, 0});
            notify(r, property);
        } else {
            XChangeProperty(d, r.requestor, property, target->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(target->bytes.data()),
                            static_cast<int>(target->bytes.size()));
            notify(r, property);
        }
    }
}

// Prints the property's description and writes its bytes to the file.
void report(const std::string& target, Atom property, const std::string& file) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (property == None || XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                                               &count, &after, &data) != Success || type == None) {
        std::cout << target << " refused\n";
        return;
    }
    if (type == atom("INCR")) {
        std::cout << target << " INCR\n";
    } else {
        std::string bytes;
        if (format == 32) {
            // Xlib hands 32-bit items over as longs.
            for (unsigned long i = 0; i < count; ++i) {
                const auto v = static_cast<std::uint32_t>(reinterpret_cast<long*>(data)[i]);
                bytes.append(reinterpret_cast<const char*>(&v), 4);
            }
        } else {
            bytes.assign(reinterpret_cast<char*>(data), count * (format / 8));
        }
        std::ofstream(file, std::ios::binary) << bytes;
        std::cout << target << " " << name(type) << " " << format << "\n";
    }
    XFree(data);
}

int get(int argc, char** argv) {
    bool multiple = false;
    Time time = CurrentTime;
    for (; argc > 0 && argv[0][0] == '-'; ++argv, --argc) {
        if (std::string(argv[0]) == "--multiple") multiple = true;
        if (std::string(argv[0]) == "--time" && argc > 1) time = std::stoul((++argv, --argc, argv[0]));
    }
    if (argc < 1) return 2;
    const std::string dir = argv[0];
    const Atom clipboard = atom("CLIPBOARD");
    std::vector<std::string> targets(argv + 1, argv + argc);
    std::vector<Atom> properties;
    for (std::size_t i = 0; i < targets.size(); ++i) properties.push_back(atom("PEER_" + std::to_string(i)));
    auto awaitNotify = [&](Atom target, Atom& property) {
        XEvent e;
        if (!waitEvent(e, Clock::now() + std::chrono::seconds(3), [&](const XEvent& ev) {
                return ev.type == SelectionNotify && ev.xselection.target == target;
            }))
            return false;
        property = e.xselection.property;
        return true;
    };
    if (!multiple) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Atom target = atom(targets[i]);
            XConvertSelection(d, clipboard, target, properties[i], window, time);
            Atom property = None;
            if (!awaitNotify(target, property)) {
                std::cout << targets[i] << " timeout\n";
                continue;
            }
            report(targets[i], property, dir + "/" + std::to_string(i));
        }
        return 0;
    }
    std::vector<long> pairs;
    for (std::size_t i = 0; i < targets.size(); ++i) pairs.insert(pairs.end(), {long(atom(targets[i])), long(properties[i])});
    const Atom multipleAtom = atom("MULTIPLE"), list = atom("PEER_LIST");
    XChangeProperty(d, window, list, atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    XConvertSelection(d, clipboard, multipleAtom, list, window, time);
    Atom property = None;
    if (!awaitNotify(multipleAtom, property) || property == None) {
        std::cout << "MULTIPLE refused\n";
        return 0;
    }
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, list, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after, &data);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Atom answered = data && 2 * i + 1 < count ? Atom(reinterpret_cast<long*>(data)[2 * i + 1]) : None;
        report(targets[i], answered, dir + "/" + std::to_string(i));
    }
    if (data) XFree(data);
    return 0;
}

int activeClass() {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) != Success || !data || count == 0)
        return 1;
    const Window active = static_cast<Window>(reinterpret_cast<long*>(data)[0]);
    XFree(data);
    XClassHint hint{};
    if (!active || !XGetClassHint(d, active, &hint)) return 1;
    std::cout << hint.res_name << " " << hint.res_class << "\n";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return 0;
}

int windowManagerReady() {
    XSelectInput(d, window, StructureNotifyMask);
    XMapWindow(d, window);
    XEvent e;
    return waitEvent(e, Clock::now() + std::chrono::seconds(1), [](const XEvent& ev) { return ev.type == ReparentNotify; })
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    d = XOpenDisplay(nullptr);
    if (!d) return 3;
    XSetErrorHandler(ignoreErrors);
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    const std::string mode = argv[1];
    if (mode == "own") return own(argc - 2, argv + 2);
    if (mode == "get") return get(argc - 2, argv + 2);
    if (mode == "active-class") return activeClass();
    if (mode == "wm-ready") return windowManagerReady();
    return 2;
}
