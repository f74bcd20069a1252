#include "toolkit/tk.h"

#include <tk.h>

#include <charconv>
#include <cstdio>
#include <string>

namespace tk {

Obj::Obj(std::string_view text)
    : Obj(Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))) {}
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

std::string Obj::str() const {
  if (!obj_) return {};
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj_, &length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

Obj font(std::string_view family, int size, std::string_view style) {
  if (style.empty()) return Obj::list({family, size});
  return Obj::list({family, size, style});
}

namespace {

Error last_error(Tcl_Interp* interp) {
  std::string message = Tcl_GetStringResult(interp);
  const char* info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
  return Error(message, info ? info : message);
}

// Handler failures go to standard error, never to a dialog.
int report_background_error(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::string message = objc > 1 ? Tcl_GetString(objv[1]) : "unknown error";
  std::string trace = message;
  if (objc > 2) {
    Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* info = nullptr;
    if (Tcl_DictObjGet(interp, objv[2], key, &info) == TCL_OK && info) trace = Tcl_GetString(info);
    Tcl_DecrRefCount(key);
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
  } catch (const Error& e) {
    // Keep Tcl's own trace of the inner failure.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
    Tcl_AddErrorInfo(interp, ("\n    (inner trace)\n" + e.trace()).c_str());
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown C++ exception", -1));
  }
  return TCL_ERROR;
}

int quit_command(ClientData data, Tcl_Interp*, int, Tcl_Obj* const[]) {
  static_cast<Interp*>(data)->quit();
  return TCL_OK;
}

}  // namespace

Interp::Interp(const char* argv0) {
  Tcl_FindExecutable(argv0);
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
  Tcl_CreateObjCommand(interp_, "::velmora_quit", quit_command, this, nullptr);
}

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
  return Obj(Tcl_GetObjResult(interp_));
}

std::string Interp::unique_name(std::string_view stem) {
  return std::string(stem) + std::to_string(++counter_);
}

std::string Interp::command(std::string_view stem, Command fn) {
  std::string name = "::velmora_" + unique_name(stem);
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
    throw Error(Tcl_GetStringResult(in.raw()));
  std::vector<Widget> result;
  for (int i = 0; i < count; ++i) result.emplace_back(in, Tcl_GetString(items[i]));
  return result;
}

bool Widget::exists() const {
  Tcl_CmdInfo info;
  return interp_ && Tcl_GetCommandInfo(interp_->raw(), path_.c_str(), &info) != 0;
}

void Widget::destroy() const { interp().call({"destroy", path_}); }

Var::Var(Interp& interp, const Obj& value)
    : interp_(&interp), name_("::" + interp.unique_name("velmora_var")), name_obj_(name_) {
  set(value);
}

void Var::set(const Obj& value) const {
  if (!interp_) throw Error("the variable does not exist yet");
  if (!Tcl_ObjSetVar2(interp_->raw(), name_obj_.get(), nullptr, value.get(),
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw Error(Tcl_GetStringResult(interp_->raw()));
}

Obj Var::get() const {
  if (!interp_) throw Error("the variable does not exist yet");
  Tcl_Obj* value =
      Tcl_ObjGetVar2(interp_->raw(), name_obj_.get(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!value) throw Error(Tcl_GetStringResult(interp_->raw()));
  return Obj(value);
}

bool Var::get_bool() const {
  Obj value = get();
  int flag = 0;
  if (Tcl_GetBooleanFromObj(interp_->raw(), value.get(), &flag) != TCL_OK)
    throw Error(Tcl_GetStringResult(interp_->raw()));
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
  Tcl_CmdInfo info;
  if (has_last_ && shown == last_ && Tcl_GetCommandInfo(in.raw(), path_.c_str(), &info)) return;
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
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  set_if_changed(widget, std::string_view(digits, static_cast<std::size_t>(end - digits)),
                 [&] { return Obj(number); });
}

void flush_idle_tasks() {
  while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
  }
}

void message_box(Interp& interp, std::string_view icon, const std::string& title,
                 const std::string& message) {
  interp.call({"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title, "-message", message});
}

}  // namespace tk
