// A thin layer over the Tcl/Tk C API. Every value travels to Tcl as an
// argument object of its own; no script is ever assembled from text.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

// A Tcl error, or any failure of the toolkit, as a C++ exception.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string trace = {})
      : std::runtime_error(message), trace_(std::move(trace)) {}
  const std::string& trace() const { return trace_; }

 private:
  std::string trace_;
};

// What the exception now being handled says: its message, and the toolkit's
// trace when it is the toolkit's error. Called only inside a catch block.
struct Failure {
  std::string message;
  std::string trace;
};
Failure current_failure();

namespace detail {
// Tcl is not ours to share: its objects are made, used and freed on the
// thread that made the interpreter. Checking builds abort on any other.
#ifdef VELMORA_THREAD_CHECKS
void expect_ui_thread(const char* what);
#else
inline void expect_ui_thread(const char*) {}
#endif
}  // namespace detail

// Owns one reference to a Tcl_Obj. Text goes in and comes out as UTF-8;
// inside Tcl it is in Tcl's own form, which differs beyond the BMP.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* obj) : obj_(obj) {
    if (obj_) {
      detail::expect_ui_thread("made");
      Tcl_IncrRefCount(obj_);
    }
  }
  Obj(std::string_view text);  // NOLINT: implicit on purpose, words read naturally
  Obj(const char* text) : Obj(std::string_view(text)) {}
  Obj(const std::string& text) : Obj(std::string_view(text)) {}
  Obj(int value);
  Obj(long value);
  Obj(long long value);
  Obj(double value);
  Obj(const Obj& other) : Obj(other.obj_) {}
  Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  Obj& operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~Obj() {
    if (obj_) {
      detail::expect_ui_thread("freed");
      Tcl_DecrRefCount(obj_);
    }
  }

  static Obj list(std::initializer_list<Obj> items);
  static Obj list(const std::vector<std::string>& items);
  // A file name in the system's encoding, as the toolkit reads one from the disk.
  static Obj from_native_path(std::string_view name);

  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  // The text as UTF-8.
  std::string str() const;
  // The text as a file name in the system's encoding: the form in which the
  // toolkit read it from the disk, whatever the locale.
  std::string native_path() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

// A font description as Tk reads it: {family size ?style?}.
Obj font(std::string_view family, int size, std::string_view style = {});

// The one interpreter, with Tk, on the thread that makes it.
class Interp {
 public:
  using Command = std::function<void(int objc, Tcl_Obj* const objv[])>;

  // Throws Error when Tcl or Tk cannot start (for example without a display).
  explicit Interp(const char* argv0);
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;
  ~Interp();

  Tcl_Interp* raw() const { return interp_; }

  // Runs one command, one object per word; throws Error on a Tcl error.
  Obj call(std::initializer_list<Obj> words);
  Obj call(const std::vector<Obj>& words);
  Obj call(int objc, Tcl_Obj* const objv[]);

  // Makes a Tcl command that runs `fn`, under a fresh name, and returns the
  // name. An exception out of `fn` becomes a Tcl error with its message.
  std::string command(std::string_view stem, Command fn);

  // A fresh name, never given before in this process.
  std::string unique_name(std::string_view stem);

  // The event loop: runs until quit() or until the root window is destroyed.
  void run();
  void quit() { quit_requested_ = true; }
  bool quit_requested() const { return quit_requested_; }

 private:
  Tcl_Interp* interp_ = nullptr;
  std::uint64_t counter_ = 0;
  bool quit_requested_ = false;
  std::vector<std::unique_ptr<Command>> commands_;
};

// A handle to a widget: its path name. Paths are never reused, so a handle
// kept past its widget's destruction only ever meets Tk's own error.
class Widget {
 public:
  Widget() = default;
  Widget(Interp& interp, std::string path) : interp_(&interp), path_(std::move(path)) {}

  // Makes a child widget of `kind` ("label", "ttk::button", ...) with options.
  Widget child(std::string_view kind, std::initializer_list<Obj> options = {}) const;

  const std::string& path() const { return path_; }
  bool null() const { return interp_ == nullptr; }
  // False once the widget has been destroyed, or before it was made.
  bool exists() const;

  Obj call(std::initializer_list<Obj> words) const;  // $path word...
  void configure(std::initializer_list<Obj> options) const;
  Obj cget(std::string_view option) const;
  void pack(std::initializer_list<Obj> options = {}) const;
  void place(std::initializer_list<Obj> options) const;
  void grid(std::initializer_list<Obj> options) const;
  std::vector<Widget> children() const;
  void destroy() const;
  Interp& interp() const;

  friend bool operator==(const Widget& a, const Widget& b) { return a.path_ == b.path_; }

 private:
  Obj geometry(std::string_view manager, std::initializer_list<Obj> options) const;

  Interp* interp_ = nullptr;
  std::string path_;
};

// A global Tcl variable under a fresh name.
class Var {
 public:
  Var() = default;
  Var(Interp& interp, const Obj& value);

  const std::string& name() const { return name_; }
  bool null() const { return interp_ == nullptr; }
  void set(const Obj& value) const;
  Obj get() const;
  bool get_bool() const;
  // Removes the variable, if it is still there; the handle then names nothing.
  void unset() const;

 private:
  Interp* interp_ = nullptr;
  std::string name_;
  Obj name_obj_;
};

// Sets one option of the widget that a handle names, leaving out a change to
// the value this setter last gave that same widget. A widget destroyed since
// still meets the toolkit's own error, exactly as a change through it would.
class OptionSetter {
 public:
  explicit OptionSetter(std::string_view option) : option_(option) {}
  void set(const Widget& widget, std::string_view text);
  void set(const Widget& widget, long long number);

 private:
  template <class MakeValue>
  void set_if_changed(const Widget& widget, std::string_view shown, MakeValue make_value);

  Obj configure_{"configure"};
  Obj option_;
  std::string path_;  // the widget `last_` belongs to
  Obj path_obj_;
  std::string last_;
  bool has_last_ = false;
};

// Runs the pending idle tasks: layout and redraw of what has changed. Unlike
// `update idletasks` it does not then wait for the display server to catch
// up, which would cost a round trip to it on every call.
void flush_idle_tasks();

// The toolkit's standard message box; returns when the user has closed it.
void message_box(Interp& interp, std::string_view icon, const std::string& title,
                 const std::string& message);

}  // namespace tk
