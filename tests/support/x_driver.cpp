/*
 * Finds windows of a given process through its own X connection, measures them, and sends them
 * clicks, keys and close requests as a user's session would. Lookups walk the window tree and
 * treat a window that vanished meanwhile as no result. Input goes through with_pointer_free, which
 * holds the X server still while the target is raised, checked to be under the pointer and
 * clicked. Errors on these connections are swallowed by a process-wide handler, so the code relies
 * on each call's return value instead.
 */
#include "support/x_driver.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmora::test::x {

namespace {

// Windows of other programs come and go while we look at them; the errors
// that brings are expected on our own connections. Anyone else's (Tk's in
// the test process) go on to the handler that was there before.
std::vector<Display*> g_ours;
XErrorHandler g_previous = nullptr;

// Xlib has one error handler per process, so the display decides who deals with an error.
// Returning 0 lets the program go on where Xlib's default handler would end it.
int on_x_error(Display* display, XErrorEvent* error) {
  if (std::find(g_ours.begin(), g_ours.end(), display) != g_ours.end()) return 0;
  return g_previous ? g_previous(display, error) : 0;
}

template <typename T>
struct XFreer {
  void operator()(T* p) const {
    if (p) XFree(p);
  }
};
// Owns memory that Xlib allocated and that must go back through XFree, whichever return is taken.
template <typename T>
using XPtr = std::unique_ptr<T, XFreer<T>>;

// A failed query gives an empty list, so a window that has just vanished looks childless. With no
// children the pointer may be null and the count 0, which is still a valid empty range.
std::vector<Window> children_of(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return {};
  XPtr<Window> owned(children);
  return std::vector<Window>(children, children + count);  // bottom to top
}

// Prefers the UTF-8 title and falls back to WM_NAME, whose bytes are returned as they are, without
// conversion. The length 1024 counts 32-bit units, so up to 4096 bytes are read. No value means
// that neither property gave a title, which collect_clients takes as the sign to look deeper.
std::optional<std::string> title_of(Display* display, Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success) {
    XPtr<unsigned char> owned(data);
    if (data && type == utf8 && format == 8)
      return std::string(reinterpret_cast<char*>(data), count);
  }
  XTextProperty text{};
  if (!XGetWMName(display, window, &text)) return std::nullopt;
  XPtr<unsigned char> owned(text.value);
  if (!text.value) return std::nullopt;
  return std::string(reinterpret_cast<char*>(text.value), text.nitems);
}

// Client windows are found below frames when a window manager runs, and
// right below the root when none does; their own inner windows have no title.
void collect_clients(Display* display, Window window, int depth, std::vector<Window>& out) {
  // Starting from the root at depth 0, this reaches windows up to four levels below it. A titled
  // window ends the search on its branch.
  if (depth > 3) return;
  for (Window child : children_of(display, window)) {
    if (title_of(display, child))
      out.push_back(child);
    else
      collect_clients(display, child, depth + 1, out);
  }
}

// The ancestor that is a child of the root: what stacking order is about.
Window outermost(Display* display, Window window) {
  // Each step is a separate query and the tree can change between them, so the climb is bounded.
  // If a query fails, the last window reached is the answer. A parent of 0 means that the window
  // is itself the root.
  for (int guard = 0; guard < 16; ++guard) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
    XPtr<Window> owned(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
  return window;
}

// While this lives, the server handles no other client's requests, so nothing can restack or grab
// between a check and the input that relies on it. The destructor's XSync pushes the ungrab out at
// once; left in Xlib's buffer, it would keep the other clients frozen.
struct ServerGrab {
  explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
  ~ServerGrab() {
    XUngrabServer(display_);
    XSync(display_, False);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* display_;
};

}  // namespace

// Gives size first, then position: x 10, y 20, width 300, height 200 becomes "300x200+10+20".
std::string describe(const Rect& rect) {
  return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
         std::to_string(rect.x) + "+" + std::to_string(rect.y);
}

Key Key::named(const char* name, bool control) {
  const KeySym sym = XStringToKeysym(name);
  if (sym == NoSymbol) throw std::invalid_argument(std::string("no such keysym: ") + name);
  return Key{sym, control};
}

std::vector<Key> keys_for(std::string_view text) {
  std::vector<Key> keys;
  for (char c : text) {
    // Refuses tabs, newlines and the bytes of multi-byte UTF-8 characters, which are negative
    // where char is signed and above 0x7e where it is not.
    if (c < 0x20 || c > 0x7e) throw std::invalid_argument("only printable ASCII can be typed");
    // Printable Latin-1 keysyms are their own character codes.
    keys.push_back(Key{static_cast<unsigned long>(c), false});
  }
  return keys;
}

bool poll_until(const std::function<bool()>& done, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // The condition is tried before the clock is read, so even a timeout of 0 gives it one chance.
  // No events are processed while waiting.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Connection::Closer::operator()(_XDisplay* display) const {
  // Forgotten along with the connection, so that a later display at the same address is not taken
  // for one of ours.
  g_ours.erase(std::remove(g_ours.begin(), g_ours.end(), display), g_ours.end());
  XCloseDisplay(display);
}

Connection::Connection(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) throw std::runtime_error("cannot open the X display");
  // Owned before the extension checks below, so a throw from them still closes the connection.
  display_.reset(display);
  g_ours.push_back(display);
  // From the second connection on, the handler being replaced is on_x_error itself. Saving that as
  // g_previous would make it call itself without end for a foreign display.
  if (XErrorHandler before = XSetErrorHandler(on_x_error); before != on_x_error)
    g_previous = before;

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    throw std::runtime_error("the X server has no XTest");
  // Client process ids came with X-Resource 1.2.
  if (!XResQueryExtension(display, &event_base, &error_base) ||
      !XResQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 2))
    throw std::runtime_error("the X server has no X-Resource 1.2");
}

Connection::~Connection() = default;

WindowId Connection::root() const { return DefaultRootWindow(raw()); }

void Connection::sync() { XSync(raw(), False); }

// Asks the server which process is behind the client that made the window, instead of reading a
// property the client sets itself. No value means that the query failed or held no positive id.
std::optional<pid_t> window_owner_pid(_XDisplay* display, WindowId window) {
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &ids) != Success) return std::nullopt;
  std::optional<pid_t> pid;
  for (long i = 0; i < count; ++i) {
    const pid_t found = XResGetClientPid(&ids[i]);
    if (found > 0) pid = found;
  }
  XResClientIdsDestroy(count, ids);
  return pid;
}

std::optional<pid_t> Connection::owner_pid(WindowId window) { return window_owner_pid(raw(), window); }

// Matches title and process together, so a window of the same name from another program is left
// out. A window whose owner cannot be found matches no real pid.
std::vector<WindowId> Connection::windows_titled(std::string_view title, pid_t pid) {
  std::vector<Window> clients;
  collect_clients(raw(), root(), 0, clients);
  std::vector<WindowId> result;
  for (Window w : clients)
    if (title_of(raw(), w) == title && owner_pid(w) == pid) result.push_back(w);
  return result;
}

// Finds dialogs by the owner window they declare, which works whatever their title or language.
std::vector<WindowId> Connection::transients_of(WindowId owner, pid_t pid) {
  std::vector<Window> clients;
  collect_clients(raw(), root(), 0, clients);
  std::vector<WindowId> result;
  for (Window w : clients) {
    Window for_window = 0;
    if (XGetTransientForHint(raw(), w, &for_window) && for_window == owner && owner_pid(w) == pid)
      result.push_back(w);
  }
  return result;
}

// Viewable means that the window and all its ancestors are mapped; it may still be covered by
// others.
bool Connection::viewable(WindowId window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(raw(), window, &attributes) && attributes.map_state == IsViewable;
}

std::optional<Rect> Connection::on_screen(WindowId window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(raw(), window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the window's own origin is translated to root coordinates.
  if (!XTranslateCoordinates(raw(), window, root(), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, attributes.width, attributes.height};
}

std::optional<Rect> Connection::window_at(WindowId top, Point at) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(raw(), top, &attributes) || attributes.map_state != IsViewable)
    return std::nullopt;
  // Kept in coordinates of `top` throughout, like `at`. If a child sits at 10,20 with a border of
  // 1, its inside starts at 11,21; a borderless grandchild at 2,2 then starts at 13,23.
  Rect found{0, 0, attributes.width, attributes.height};
  if (at.x < 0 || at.y < 0 || at.x >= found.width || at.y >= found.height) return std::nullopt;
  Window current = top;
  for (bool deeper = true; deeper;) {
    deeper = false;
    std::vector<Window> children = children_of(raw(), current);
    // The list runs bottom to top, so going backwards meets the uppermost sibling first, the one
    // seen at that point. When no child holds the point, `current` is the innermost window and the
    // descent ends.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(raw(), *it, &a) || a.map_state != IsViewable ||
          a.c_class == InputOnly)
        continue;
      const Rect inner{found.x + a.x + a.border_width, found.y + a.y + a.border_width, a.width,
                       a.height};
      if (at.x >= inner.x && at.y >= inner.y && at.x < inner.x + inner.width &&
          at.y < inner.y + inner.height) {
        found = inner;
        current = *it;
        deeper = true;
        break;
      }
    }
  }
  return found;
}

bool Connection::with_pointer_free(const std::function<void()>& act, double timeout_s) {
  return poll_until(
      [&] {
        // Taken anew for each try and dropped between tries, so the client that has the pointer
        // can go on and release it.
        ServerGrab grab(raw());
        // Another client's active grab (a popped-up menu, a drag) would take our input.
        const int status = XGrabPointer(raw(), root(), False, 0, GrabModeAsync, GrabModeAsync, None,
                                        None, CurrentTime);
        if (status != GrabSuccess) return false;
        // The grab was a probe. Kept, it would draw the coming input to this connection instead of
        // the window under the pointer. The server grab still keeps others from taking the pointer
        // before `act` runs.
        XUngrabPointer(raw(), CurrentTime);
        act();
        return true;
      },
      timeout_s);
}

void Connection::raise_and_click(WindowId top, Point at) {
  const auto screen = on_screen(top);
  if (!screen) throw std::runtime_error("the window to click is gone");
  // Stacking is among siblings, so under a window manager the frame has to be raised, not the
  // client window inside it.
  const Window stacked = outermost(raw(), top);
  XRaiseWindow(raw(), stacked);
  XTestFakeMotionEvent(raw(), DefaultScreen(raw()), screen->x + at.x, screen->y + at.y,
                       CurrentTime);
  Window pointer_root = 0, under = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // Reports which child of the root is under the pointer, the same level as `stacked`. Waiting for
  // the reply also means that the raise and the motion have been handled. If something else is
  // still on top, the throw below comes before any button is pressed.
  XQueryPointer(raw(), root(), &pointer_root, &under, &rx, &ry, &wx, &wy, &mask);
  if (under != stacked)
    throw std::runtime_error("the window could not be brought under the pointer");
  XTestFakeButtonEvent(raw(), 1, True, CurrentTime);
  XTestFakeButtonEvent(raw(), 1, False, CurrentTime);
}

void Connection::click(WindowId top, Point at, double timeout_s) {
  if (!with_pointer_free([&] { raise_and_click(top, at); }, timeout_s))
    throw std::runtime_error("another client kept the pointer grabbed");
}

void Connection::type(WindowId top, Point at, const std::vector<Key>& keys, double timeout_s) {
  struct Stroke {
    KeyCode code;
    bool shift, control;
  };
  // Keys are worked out before the server is grabbed, so one that cannot be typed throws with
  // nothing sent. On a US layout "a" is the key's plain level and "A" its shifted one, so both
  // have the same code but differ in `shift`.
  std::vector<Stroke> strokes;
  for (const Key& key : keys) {
    const KeyCode code = XKeysymToKeycode(raw(), key.keysym);
    if (code == 0) throw std::runtime_error("the keyboard map has no key for a keysym");
    const bool plain = XkbKeycodeToKeysym(raw(), code, 0, 0) == key.keysym;
    if (!plain && XkbKeycodeToKeysym(raw(), code, 0, 1) != key.keysym)
      throw std::runtime_error("a keysym needs more than Shift on this keyboard map");
    strokes.push_back({code, !plain, key.control});
  }
  const KeyCode shift = XKeysymToKeycode(raw(), XK_Shift_L);
  const KeyCode control = XKeysymToKeycode(raw(), XK_Control_L);

  const bool done = with_pointer_free(
      [&] {
        // Focus can only go to a window on screen.
        if (!viewable(top)) throw std::runtime_error("the window to type into is not on screen");
        // Back to the server's default once the window goes away.
        XSetInputFocus(raw(), top, RevertToPointerRoot, CurrentTime);
        // The click puts the toolkit's own focus on the widget at `at`; the X focus set above
        // reaches just the top-level window.
        raise_and_click(top, at);
        // Modifiers go down before the key and up after it in each stroke, so none carries over to
        // the next. The strokes share one server grab, so no other client can act between them.
        for (const Stroke& s : strokes) {
          if (s.control) XTestFakeKeyEvent(raw(), control, True, CurrentTime);
          if (s.shift) XTestFakeKeyEvent(raw(), shift, True, CurrentTime);
          XTestFakeKeyEvent(raw(), s.code, True, CurrentTime);
          XTestFakeKeyEvent(raw(), s.code, False, CurrentTime);
          if (s.shift) XTestFakeKeyEvent(raw(), shift, False, CurrentTime);
          if (s.control) XTestFakeKeyEvent(raw(), control, False, CurrentTime);
        }
      },
      timeout_s);
  if (!done) throw std::runtime_error("another client kept the pointer grabbed");
}

// True means that the request was sent, not that the window closed: the program may ask the user
// first or refuse. False means that the window does not offer WM_DELETE_WINDOW, or is gone.
bool Connection::close(WindowId top) {
  const Atom protocols = XInternAtom(raw(), "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(raw(), "WM_DELETE_WINDOW", False);
  Atom* taken = nullptr;
  int count = 0;
  if (!XGetWMProtocols(raw(), top, &taken, &count)) return false;
  XPtr<Atom> owned(taken);
  if (std::find(taken, taken + count, delete_window) == taken + count) return false;

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = top;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(delete_window);
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window.
  XSendEvent(raw(), top, False, NoEventMask, &event);
  sync();
  return true;
}

}  // namespace velmora::test::x
