// The status window on FLTK: two captioned frames of labels, served by the server's own event
// loop (the display connection is one more descriptor the loop watches), and the modal box that
// shows the fatal message.
//
// Test hook: with the environment variable TALLOWMERE_DUMP_LABELS=1, every update of the labels
// also writes one line per value label to stdout, "label lblPort=8080" and so on, so a test can
// read what the window shows without reading pixels.

#include "ui/window_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fatal_message.h"
#include "ui/window_layout.h"

namespace tallowmere {
namespace {

/// Text size of every control, in FLTK's default face. The layout's label widths were made for a
/// small dialog font; at FLTK's usual 14 pixels (or even 11 in the widest common sans face) the
/// captions run into the value labels beside them, at 10 every caption fits its place.
constexpr Fl_Fontsize kTextSize = 10;

/// How many times one pump may go round the display queue before leaving the rest to a later turn
/// of the loop, so a flood of display events cannot hold up the sockets.
constexpr int kMaxPumpRounds = 16;

/// Lets FLTK handle every display event that has arrived.
void PumpDisplay(EventLoop& loop) {
  // Fl::check reads the connection and handles what is queued. Drawing and replies to requests can
  // leave events in Xlib's own buffer while the descriptor is quiet, and the loop would never wake
  // for them, so go round while that buffer still holds any.
  for (int round = 0; round < kMaxPumpRounds; ++round) {
    Fl::check();
    if (fl_display == nullptr || XQLength(fl_display) == 0) return;
  }
  loop.Post([&loop] { PumpDisplay(loop); });
}

/// A plain text drawn without FLTK's '@' symbol codes, which file names may contain.
class PlainText : public Fl_Box {
 public:
  PlainText(int x, int y, int w, int h, std::string text)
      : Fl_Box(FL_FLAT_BOX, x, y, w, h, nullptr), text_(std::move(text)) {}

  /// Replaces the text and schedules a redraw when it changed.
  void SetText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    redraw();
  }

  /// The text shown now.
  const std::string& Text() const { return text_; }

 protected:
  void draw() override {
    draw_box();
    fl_font(labelfont(), labelsize());
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    fl_draw(text_.c_str(), x(), y(), w(), h(), align(), nullptr, 0);
  }

 private:
  std::string text_;
};

/// A frame with its caption set into the top border line, the way a desktop group box looks.
class CaptionFrame : public Fl_Group {
 public:
  CaptionFrame(int x, int y, int w, int h, std::string caption)
      : Fl_Group(x, y, w, h), caption_(std::move(caption)) {
    box(FL_NO_BOX);
    labelsize(kTextSize);
    end();
  }

 protected:
  void draw() override {
    if (damage() & ~FL_DAMAGE_CHILD) {
      fl_font(labelfont(), labelsize());
      const int text_height = fl_height();
      const int line_top = y() + text_height / 2;
      fl_color(color());
      fl_rectf(x(), y(), w(), h());
      fl_draw_box(FL_ENGRAVED_FRAME, x(), line_top, w(), h() - (line_top - y()), color());
      const int text_left = x() + 8;
      const int text_width = static_cast<int>(fl_width(caption_.c_str()));
      // The caption's own background interrupts the border line behind it.
      fl_color(color());
      fl_rectf(text_left - 2, y(), text_width + 4, text_height);
      fl_color(labelcolor());
      fl_draw(caption_.c_str(), text_left, y() + text_height - fl_descent());
    }
    draw_children();
  }

 private:
  std::string caption_;
};

/// One value label and the field it shows.
struct ValueLabel {
  std::string_view name;
  PlainText* widget;
  std::string StatusLabels::*field;
};

/// The status window: its widgets, the value labels it updates and what closing it does.
class StatusWindow : public StatusView {
 public:
  StatusWindow(EventLoop& loop, std::function<void()> on_close)
      : loop_(loop),
        on_close_(std::move(on_close)),
        window_(TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips)) {
    const char* dump = std::getenv("TALLOWMERE_DUMP_LABELS");
    dump_labels_ = dump != nullptr && std::strcmp(dump, "1") == 0;

    window_.copy_label(std::string(kWindowCaption).c_str());
    // A fixed border: the smallest and largest size are the same, which also tells the window
    // manager to offer no maximise button.
    window_.size_range(window_.w(), window_.h(), window_.w(), window_.h());
    window_.callback(&StatusWindow::CloseRequested, this);
    BuildControls();
    window_.end();
  }

  /// Copies the texts into the value labels and draws the ones that changed.
  void Update(const StatusLabels& labels, bool afterLoad) override {
    // A load and a tick change different labels but are shown the same way.
    (void)afterLoad;
    for (const ValueLabel& value : values_) value.widget->SetText(labels.*value.field);
    if (window_.shown()) PumpDisplay(loop_);
    if (dump_labels_) DumpLabels();
  }

  /// Maps the window and draws it at once.
  void Show() {
    window_.show();
    PumpDisplay(loop_);
  }

 private:
  /// Creates the frames and their labels from the layout table, converted to pixels.
  void BuildControls() {
    for (const ControlLayout& control : kWindowControls) {
      if (control.kind == ControlKind::kFrame) {
        window_.begin();
        frames_.emplace_back(control.name,
                             new CaptionFrame(TwipsToPixels(control.left), TwipsToPixels(control.top),
                                              TwipsToPixels(control.width),
                                              TwipsToPixels(control.height), std::string(control.text)));
        continue;
      }
      Fl_Group* frame = FrameWidget(control.parent);
      const ControlLayout* frame_layout = FindFrame(control.parent);
      if (frame == nullptr || frame_layout == nullptr) continue;  // the layout lists frames first
      frame->begin();
      // Positions inside a frame count from the frame's corner; FLTK's count from the window's.
      auto* label = new PlainText(TwipsToPixels(frame_layout->left + control.left),
                                  TwipsToPixels(frame_layout->top + control.top),
                                  TwipsToPixels(control.width), TwipsToPixels(control.height),
                                  std::string(control.text));
      frame->end();
      label->labelsize(kTextSize);
      label->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
      if (control.kind == ControlKind::kValueLabel) {
        label->labelcolor(fl_rgb_color(kValueLabelColour.red, kValueLabelColour.green,
                                       kValueLabelColour.blue));
        for (const ValueLabelField& field : kValueLabelFields) {
          if (field.name == control.name) values_.push_back({control.name, label, field.field});
        }
      }
    }
  }

  /// The frame widget built for the layout's frame `name`, or nullptr.
  Fl_Group* FrameWidget(std::string_view name) const {
    for (const auto& [frame_name, frame] : frames_) {
      if (frame_name == name) return frame;
    }
    return nullptr;
  }

  /// The test hook: one "label NAME=TEXT" line per value label on stdout.
  void DumpLabels() const {
    for (const ValueLabel& value : values_) {
      std::printf("label %.*s=%s\n", static_cast<int>(value.name.size()), value.name.data(),
                  value.widget->Text().c_str());
    }
    std::fflush(stdout);
  }

  /// The window's callback: the close box or the window manager's delete request. FLTK also calls
  /// it for the Escape key, which must not end a server.
  static void CloseRequested(Fl_Widget*, void* data) {
    auto* self = static_cast<StatusWindow*>(data);
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    self->window_.hide();
    if (self->on_close_) self->on_close_();
  }

  EventLoop& loop_;                                              // where later pumps are posted
  std::function<void()> on_close_;                               // the server's stop path
  Fl_Window window_;                                             // owns every widget below
  std::vector<std::pair<std::string_view, Fl_Group*>> frames_;  // by layout name
  std::vector<ValueLabel> values_;                               // in layout order
  bool dump_labels_ = false;                                     // TALLOWMERE_DUMP_LABELS=1
};

/// Width the fatal text may take before it wraps.
constexpr int kMessageMaxWidth = 460;

/// Shows `text` in a modal box titled "Tallowmere" with an OK button and waits until it is
/// dismissed; the text goes to stderr first, so it is kept even when nobody sees the box.
void ShowFatalBox(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (fl_display == nullptr) return;

  fl_font(FL_HELVETICA, kTextSize);
  int text_width = kMessageMaxWidth;
  int text_height = 0;
  fl_measure(text.c_str(), text_width, text_height, 0);
  text_width = std::min(text_width, kMessageMaxWidth);
  constexpr int kMargin = 16;
  constexpr int kButtonWidth = 80;
  constexpr int kButtonHeight = 25;
  const int width = std::max(text_width + 2 * kMargin, kButtonWidth + 2 * kMargin);
  const int height = kMargin + text_height + kMargin + kButtonHeight + kMargin / 2 + 4;

  Fl_Window box(width, height);
  box.copy_label("Tallowmere");
  box.size_range(width, height, width, height);
  auto* message = new PlainText(kMargin, kMargin, width - 2 * kMargin, text_height, text);
  message->box(FL_NO_BOX);
  message->labelsize(kTextSize);
  message->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  auto* ok = new Fl_Button((width - kButtonWidth) / 2, height - kButtonHeight - kMargin / 2 - 4,
                                  kButtonWidth, kButtonHeight, "OK");
  ok->labelsize(kTextSize);
  ok->shortcut(FL_Enter);
  ok->callback([](Fl_Widget* button, void*) { button->window()->hide(); });
  box.end();
  box.set_modal();
  box.show();
  // The box is modal: while it is up, FLTK sends nothing to the status window, so its close box
  // cannot start the stop path under a half-done load.
  while (box.shown()) Fl::wait();
}

}  // namespace

std::unique_ptr<StatusView> OpenStatusWindow(EventLoop& loop, std::function<void()> onClose) {
  if (fl_display == nullptr) {
    // FLTK's own opening ends the program when there is no display; try first, and fall back to
    // the console view instead.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    fl_open_display(display);
  }
  auto window = std::make_unique<StatusWindow>(loop, std::move(onClose));
  loop.WatchReadable(ConnectionNumber(fl_display), [&loop] { PumpDisplay(loop); });
  return window;
}

void ShowStatusWindow(StatusView& window) {
  if (auto* status = dynamic_cast<StatusWindow*>(&window)) status->Show();
}

void UseFatalMessageBox(FatalEnd& fatal) { fatal.SetPresenter(&ShowFatalBox); }

}  // namespace tallowmere

/// Read by the leak checker of sanitizer builds (unused otherwise): the font library keeps its
/// caches of the fonts the window opened until the process ends, which is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

/// Keeps that expected, suppressed report off stderr, where tests look for anything unexpected.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
