// Drives another program's windows the way a user and a window manager do:
// real pointer and key input through XTest, WM_DELETE_WINDOW for the close
// control. Xlib stays out of this header: its macros (None, Bool, Status...)
// clash with GoogleTest.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace velmora::test::x {

using WindowId = unsigned long;

struct Point {
  int x = 0, y = 0;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  Point centre() const { return {x + width / 2, y + height / 2}; }
  bool operator==(const Rect&) const = default;
};
std::string describe(const Rect& rect);

// One key stroke; `keysym` is an X keysym.
struct Key {
  unsigned long keysym = 0;
  bool control = false;
  static Key named(const char* name, bool control = false);  // "Return", "Home", "k"...
};
// The strokes that type `text` (printable ASCII).
std::vector<Key> keys_for(std::string_view text);

// The process whose connection made `window`, as the X-Resource extension tells it.
std::optional<pid_t> window_owner_pid(_XDisplay* display, WindowId window);

// Polls `done` every few milliseconds; false once `timeout_s` has passed.
bool poll_until(const std::function<bool()>& done, double timeout_s);

// A connection of the test's own to the X server; the display is closed with it.
class Connection {
 public:
  // Throws std::runtime_error when the server or XTest / X-Resource are missing.
  explicit Connection(const char* display_name = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Client windows (those a window manager frames) titled `title` whose
  // connection belongs to process `pid`. Several programs on one display may
  // share a title; the process tells them apart.
  std::vector<WindowId> windows_titled(std::string_view title, pid_t pid);
  // Client windows of process `pid` that declare themselves transient for `owner`.
  std::vector<WindowId> transients_of(WindowId owner, pid_t pid);
  std::optional<pid_t> owner_pid(WindowId window);

  bool viewable(WindowId window);
  std::optional<Rect> on_screen(WindowId window);
  // The innermost viewable window under `at` (relative to `top`), as a
  // rectangle relative to `top`: where a click at `at` would land.
  std::optional<Rect> window_at(WindowId top, Point at);

  // Raises `top`, moves the pointer to `at` (relative to `top`) and clicks
  // button 1. Throws when the click cannot be made to land on `top`.
  void click(WindowId top, Point at, double timeout_s = 20);
  // Gives `top` the keyboard focus, as a window manager would, clicks at `at`
  // (into a text field, as a user does before typing) and types `keys`.
  void type(WindowId top, Point at, const std::vector<Key>& keys, double timeout_s = 20);
  // The window manager's close control; false when `top` does not take WM_DELETE_WINDOW.
  bool close(WindowId top);

 private:
  struct Closer {
    void operator()(_XDisplay* display) const;
  };
  // Runs `act` with the server grabbed once no other client holds the pointer;
  // false after `timeout_s`. While the server is grabbed, no other program on
  // the display can restack windows or move the pointer.
  bool with_pointer_free(const std::function<void()>& act, double timeout_s);
  // Raises `top`, puts the pointer at `at` in it and clicks; inside a server grab.
  void raise_and_click(WindowId top, Point at);
  _XDisplay* raw() const { return display_.get(); }
  WindowId root() const;
  void sync();

  std::unique_ptr<_XDisplay, Closer> display_;
};

}  // namespace velmora::test::x
