#include "toolkit/tk.h"

#include <tk.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tk {

namespace {

// A Tcl_DString, freed on every way out.
class DString {
 public:
  DString() { Tcl_DStringInit(&ds_); }
  ~DString() { Tcl_DStringFree(&ds_); }
  DString(const DString&) = delete;
  DString& operator=(const DString&) = delete;
  Tcl_DString* get() { return &ds_; }
  const char* data() { return Tcl_DStringValue(&ds_); }
  int size() { return Tcl_DStringLength(&ds_); }

 private:
  Tcl_DString ds_;
};

// ASCII without NUL reads the same in UTF-8 and in Tcl's form: no conversion.
bool plain_ascii(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(bytes[i]) - 1u >= 0x7Fu) return false;
  return true;
}

Tcl_Encoding utf8() {
  static const Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

// `encoding` null is the system's encoding.
Tcl_Obj* new_text(std::string_view text, Tcl_Encoding encoding) {
  if (plain_ascii(text.data(), text.size()))
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
  DString converted;
  Tcl_ExternalToUtfDString(encoding, text.data(), static_cast<int>(text.size()), converted.get());
  return Tcl_NewStringObj(converted.data(), converted.size());
}

std::string text_of(Tcl_Obj* obj, Tcl_Encoding encoding) {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj, &length);
  if (plain_ascii(bytes, static_cast<std::size_t>(length)))
    return std::string(bytes, static_cast<std::size_t>(length));
  DString converted;
  Tcl_UtfToExternalDString(encoding, bytes, length, converted.get());
  return std::string(converted.data(), static_cast<std::size_t>(converted.size()));
}

Tcl_ThreadId ui_thread_id = nullptr;

}  // namespace

#ifdef VELMORA_THREAD_CHECKS
void detail::expect_ui_thread(const char* what) {
  if (ui_thread_id && Tcl_GetCurrentThread() != ui_thread_id) {
    std::fprintf(stderr, "a Tcl object was %s off the UI thread\n", what);
    std::abort();
  }
}
#endif

Obj::Obj(std::string_view text) : Obj(new_text(text, utf8())) {}
Obj::Obj(int value) : Obj(Tcl_NewIntObj(value)) {}
Obj::Obj(long value) : Obj(Tcl_NewLongObj(value)) {}
Obj::Obj(long long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
Obj::Obj(double value) : Obj(Tcl_NewDoubleObj(value)) {}

Obj Obj::list(std::initializer_list<Obj> items) {
  Obj result(Tcl_NewListObj(0, nullptr));
  for (const Obj& item : items) Tcl_ListObjAppendElement(nullptr, result.get(), item.get());
  return result;
}

Obj Obj::list(const std::vector<std::string>& items) {
  Obj result(Tcl_NewListObj(0, nullptr));
  for (const std::string& item : items)
    Tcl_ListObjAppendElement(nullptr, result.get(), Obj(item).get());
  return result;
}

Obj Obj::from_native_path(std::string_view name) { return Obj(new_text(name, nullptr)); }

std::string Obj::str() const { return obj_ ? text_of(obj_, utf8()) : std::string(); }

std::string Obj::native_path() const { return obj_ ? text_of(obj_, nullptr) : std::string(); }

// The style stays one element even with a space in it: family Arial, size 12 and style "bold
// italic" give {Arial 12 {bold italic}}.
Obj font(std::string_view family, int size, std::string_view style) {
  if (style.empty()) return Obj::list({family, size});
  return Obj::list({family, size, style});
}

Failure current_failure() {
  try {
    throw;
  } catch (const Error& e) {
    return {e.what(), e.trace()};
  } catch (const std::exception& e) {
    return {e.what(), {}};
  } catch (...) {
    return {"unknown C++ exception", {}};
  }
}

namespace {

std::string result_text(Tcl_Interp* interp) { return Obj(Tcl_GetObjResult(interp)).str(); }

Error last_error(Tcl_Interp* interp) {
  std::string message = result_text(interp);
  Tcl_Obj* info = Tcl_GetVar2Ex(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  return Error(message, info ? Obj(info).str() : message);
}

// Handler failures go to standard error, never to a dialog.
int report_background_error(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::string message = objc > 1 ? Obj(objv[1]).str() : "unknown error";
  std::string trace = message;
  if (objc > 2) {
    const Obj key("-errorinfo");
    Tcl_Obj* info = nullptr;
    if (Tcl_DictObjGet(interp, objv[2], key.get(), &info) == TCL_OK && info) trace = Obj(info).str();
  }
  std::fprintf(stderr, "error in an event handler: %s\n%s\n", message.c_str(), trace.c_str());
  std::fflush(stderr);
  return TCL_OK;
}

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto& fn = *static_cast<Interp::Command*>(data);
  try {
    fn(objc, objv);
    return TCL_OK;
  } catch (...) {
    const Failure failure = current_failure();
    Tcl_SetObjResult(interp, Obj(failure.message).get());
    // Keep Tcl's own trace of the inner failure.
    if (!failure.trace.empty())
      Tcl_AppendObjToErrorInfo(interp, Obj("\n    (inner trace)\n" + failure.trace).get());
  }
  return TCL_ERROR;
}

}  // namespace

Interp::Interp(const char* argv0) {
  Tcl_FindExecutable(argv0);
  ui_thread_id = Tcl_GetCurrentThread();
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    Error error = last_error(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw error;
  }
  Tcl_CreateObjCommand(interp_, "::velmora_background_error", report_background_error, nullptr,
                       nullptr);
  call({"interp", "bgerror", "", "::velmora_background_error"});
}

// The body runs before commands_ is destroyed, so the functions still exist while the interpreter
// that points to them is deleted.
Interp::~Interp() {
  if (interp_) Tcl_DeleteInterp(interp_);
}

Obj Interp::call(std::initializer_list<Obj> words) {
  Tcl_Obj* objv[16];
  if (words.size() > std::size(objv)) return call(std::vector<Obj>(words));
  int objc = 0;
  for (const Obj& word : words) objv[objc++] = word.get();
  return call(objc, objv);
}

Obj Interp::call(const std::vector<Obj>& words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Obj& word : words) objv.push_back(word.get());
  return call(static_cast<int>(objv.size()), objv.data());
}

Obj Interp::call(int objc, Tcl_Obj* const objv[]) {
  if (Tcl_EvalObjv(interp_, objc, objv, TCL_EVAL_GLOBAL) != TCL_OK) throw last_error(interp_);
  // The returned Obj holds a reference, so the result survives the next command.
  return Obj(Tcl_GetObjResult(interp_));
}

std::string Interp::unique_name(std::string_view stem) {
  return std::string(stem) + std::to_string(++counter_);
}

std::string Interp::command(std::string_view stem, Command fn) {
  std::string name = "::velmora_" + unique_name(stem);
  // Tcl keeps the bare address of the function, and the unique_ptr keeps that address fixed when
  // the vector grows.
  commands_.push_back(std::make_unique<Command>(std::move(fn)));
  Tcl_CreateObjCommand(interp_, name.c_str(), run_command, commands_.back().get(), nullptr);
  return name;
}

void Interp::run() {
  while (!quit_requested_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

Interp& Widget::interp() const {
  if (!interp_) throw Error("the widget does not exist yet");
  return *interp_;
}

namespace {

// One command: the leading words, then the caller's own.
Obj call_joined(Interp& in, std::initializer_list<Obj> head, std::initializer_list<Obj> tail) {
  std::vector<Obj> words(head);
  words.insert(words.end(), tail.begin(), tail.end());
  return in.call(words);
}

}  // namespace

Widget Widget::child(std::string_view kind, std::initializer_list<Obj> options) const {
  Interp& in = interp();
  // The root's path is already a dot: a child of "." becomes ".w1", a child of ".w1" becomes
  // ".w1.w2".
  std::string path = (path_ == "." ? "." : path_ + ".") + in.unique_name("w");
  call_joined(in, {kind, path}, options);
  return Widget(in, std::move(path));
}

Obj Widget::call(std::initializer_list<Obj> words) const {
  return call_joined(interp(), {path_}, words);
}

void Widget::configure(std::initializer_list<Obj> options) const {
  call_joined(interp(), {path_, "configure"}, options);
}

Obj Widget::cget(std::string_view option) const { return call({"cget", option}); }

Obj Widget::geometry(std::string_view manager, std::initializer_list<Obj> options) const {
  return call_joined(interp(), {manager, path_}, options);
}

void Widget::pack(std::initializer_list<Obj> options) const { geometry("pack", options); }
void Widget::place(std::initializer_list<Obj> options) const { geometry("place", options); }
void Widget::grid(std::initializer_list<Obj> options) const { geometry("grid", options); }

std::vector<Widget> Widget::children() const {
  Interp& in = interp();
  Obj list = in.call({"winfo", "children", path_});
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(in.raw(), list.get(), &count, &items) != TCL_OK)
    throw last_error(in.raw());
  std::vector<Widget> result;
  for (int i = 0; i < count; ++i) result.emplace_back(in, Obj(items[i]).str());
  return result;
}

bool Widget::exists() const {
  Tcl_CmdInfo info;
  return interp_ && Tcl_GetCommandInfo(interp_->raw(), path_.c_str(), &info) != 0;
}

void Widget::destroy() const { interp().call({"destroy", path_}); }

// name_obj_ is built from name_, so name_ has to stay declared first. The first set creates the
// variable.
Var::Var(Interp& interp, const Obj& value)
    : interp_(&interp), name_("::" + interp.unique_name("velmora_var")), name_obj_(name_) {
  set(value);
}

void Var::set(const Obj& value) const {
  if (!interp_) throw Error("the variable does not exist yet");
  if (!Tcl_ObjSetVar2(interp_->raw(), name_obj_.get(), nullptr, value.get(),
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw Error(result_text(interp_->raw()));
}

Obj Var::get() const {
  if (!interp_) throw Error("the variable does not exist yet");
  Tcl_Obj* value =
      Tcl_ObjGetVar2(interp_->raw(), name_obj_.get(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!value) throw Error(result_text(interp_->raw()));
  return Obj(value);
}

void Var::unset() const {
  if (interp_) Tcl_UnsetVar2(interp_->raw(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

bool Var::get_bool() const {
  Obj value = get();
  int flag = 0;
  if (Tcl_GetBooleanFromObj(interp_->raw(), value.get(), &flag) != TCL_OK)
    throw Error(result_text(interp_->raw()));
  return flag != 0;
}

template <class MakeValue>
void OptionSetter::set_if_changed(const Widget& widget, std::string_view shown, MakeValue make_value) {
  Interp& in = widget.interp();
  if (widget.path() != path_) {
    path_ = widget.path();
    path_obj_ = Obj(path_);
    has_last_ = false;
  }
  if (has_last_ && shown == last_ && widget.exists()) return;
  Obj value = make_value();
  Tcl_Obj* objv[] = {path_obj_.get(), configure_.get(), option_.get(), value.get()};
  has_last_ = false;  // unknown until the change has taken
  in.call(4, objv);
  last_.assign(shown);
  has_last_ = true;
}

void OptionSetter::set(const Widget& widget, std::string_view text) {
  set_if_changed(widget, text, [&] { return Obj(text); });
}

void OptionSetter::set(const Widget& widget, long long number) {
  // The longest value, -9223372036854775808, takes 20 characters. The digits serve the comparison;
  // Tcl gets the number itself.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  set_if_changed(widget, std::string_view(digits, static_cast<std::size_t>(end - digits)),
                 [&] { return Obj(number); });
}

void flush_idle_tasks() {
  // Ends when no idle task is left; a task that keeps queuing another keeps the loop going.
  while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
  }
}

void message_box(Interp& interp, std::string_view icon, const std::string& title,
                 const std::string& message) {
  interp.call({"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title, "-message", message});
}

}  // namespace tk
