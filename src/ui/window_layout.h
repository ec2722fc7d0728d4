#pragma once
// The status window's layout as plain data: every control with its position in twips, so the
// window code only converts and places. Never includes the toolkit: checkable without a display.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/status_labels.h"

namespace tallowmere {

/// What a control of the status window is.
enum class ControlKind : std::uint8_t {
  kFrame,       // a captioned frame that holds labels
  kLabel,       // fixed caption text
  kValueLabel,  // text the server sets: one of the status labels
};

/// One control: where it sits (twips, relative to its frame, or to the client area for frames)
/// and the text it starts with.
struct ControlLayout {
  std::string_view name;    // the control's name; value labels are named as the StatusLabels fields
  ControlKind kind;
  std::string_view parent;  // the frame holding it; empty for the frames themselves
  std::string_view text;    // caption or initial text
  int left;
  int top;
  int width;
  int height;
};

inline constexpr std::string_view kWindowCaption = "Tallowmere v0.1a";

/// The client area's size in twips.
inline constexpr int kClientWidthTwips = 4590;
inline constexpr int kClientHeightTwips = 3195;

/// Twips per pixel on a 96 dpi display.
inline constexpr int kTwipsPerPixel = 15;

/// The colour value labels draw their text in (red, green, blue): dark green.
struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};
inline constexpr Rgb kValueLabelColour{0, 64, 0};

/// Converts a length or position in twips to whole pixels, rounding to the nearest.
constexpr int TwipsToPixels(int twips) {
  // Round half away from zero so negative offsets mirror positive ones.
  return twips >= 0 ? (twips + kTwipsPerPixel / 2) / kTwipsPerPixel
                    : -((-twips + kTwipsPerPixel / 2) / kTwipsPerPixel);
}

/// Every control of the window; a frame comes before the labels it holds, and labels are drawn
/// in this order.
inline constexpr std::array<ControlLayout, 16> kWindowControls{{
    {"fraLoadInfo", ControlKind::kFrame, "", "Load Information", 0, 0, 4575, 1335},
    {"lblPortCaption", ControlKind::kLabel, "fraLoadInfo", "Port:", 120, 240, 375, 255},
    {"lblPort", ControlKind::kValueLabel, "fraLoadInfo", "xx", 960, 240, 735, 255},
    {"LblLogReferrs", ControlKind::kLabel, "fraLoadInfo", "Refer Logging:", 1800, 240, 1335, 255},
    {"lblReferLog", ControlKind::kValueLabel, "fraLoadInfo", "Maybe", 2880, 240, 855, 255},
    {"lblSckNumberCaption", ControlKind::kLabel, "fraLoadInfo", "Sockets:", 120, 480, 1335, 255},
    {"lblSockets", ControlKind::kValueLabel, "fraLoadInfo", "xx", 960, 480, 855, 255},
    {"lblLogToFileCaption", ControlKind::kLabel, "fraLoadInfo", "Log to file: ", 120, 720, 975, 255},
    {"lblLogToFile", ControlKind::kValueLabel, "fraLoadInfo", "Maybe", 960, 720, 735, 255},
    {"lblLockFileCaption", ControlKind::kLabel, "fraLoadInfo", "Lock Log:", 120, 960, 735, 255},
    {"lblLockLog", ControlKind::kValueLabel, "fraLoadInfo", "Maybe", 960, 960, 615, 255},
    {"fraCurrent", ControlKind::kFrame, "", "Current Information about the server", 0, 1440, 4575, 1695},
    {"lblCurrentConnectionsLBL", ControlKind::kLabel, "fraCurrent", "Current Connections:", 120, 240, 1575, 255},
    {"lblCurrentConnections", ControlKind::kValueLabel, "fraCurrent", "xx", 1680, 240, 735, 255},
    // With persistent connections an open connection may be idle between requests: the row
    // below counts every open one, the row above those with a request under way.
    {"lblOpenConnectionsLBL", ControlKind::kLabel, "fraCurrent", "Open Connections:", 120, 480, 1575, 255},
    {"lblOpenConnections", ControlKind::kValueLabel, "fraCurrent", "xx", 1680, 480, 735, 255},
}};

/// Which field of the status labels a value label shows.
struct ValueLabelField {
  std::string_view name;  // the value label's name in kWindowControls
  std::string StatusLabels::*field;
};
inline constexpr ValueLabelField kValueLabelFields[] = {
    {"lblPort", &StatusLabels::lblPort},
    {"lblSockets", &StatusLabels::lblSockets},
    {"lblLogToFile", &StatusLabels::lblLogToFile},
    {"lblLockLog", &StatusLabels::lblLockLog},
    {"lblReferLog", &StatusLabels::lblReferLog},
    {"lblCurrentConnections", &StatusLabels::lblCurrentConnections},
    {"lblOpenConnections", &StatusLabels::lblOpenConnections},
};

/// The frame named `name`, or nullptr when there is none.
constexpr const ControlLayout* FindFrame(std::string_view name) {
  for (const ControlLayout& control : kWindowControls) {
    if (control.kind == ControlKind::kFrame && control.name == name) return &control;
  }
  return nullptr;
}

}  // namespace tallowmere
