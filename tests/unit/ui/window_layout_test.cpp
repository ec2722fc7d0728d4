#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "server/server_state.h"

namespace tallowmere {
namespace {

/// A rectangle in the client area's coordinates.
struct Box {
  int left;
  int top;
  int right;
  int bottom;
};

/// Where `control` lies in the client area, in twips (its own position counts from its frame).
Box InClientArea(const ControlLayout& control) {
  int left = control.left;
  int top = control.top;
  if (const ControlLayout* frame = FindFrame(control.parent)) {
    left += frame->left;
    top += frame->top;
  }
  return {left, top, left + control.width, top + control.height};
}

bool Inside(const Box& inner, const Box& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Overlap(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

const ControlLayout* Find(std::string_view name) {
  for (const ControlLayout& control : kWindowControls) {
    if (control.name == name) return &control;
  }
  return nullptr;
}

TEST(WindowLayout, TwipsConvertToNearestPixelAt96Dpi) {
  struct Case {
    int twips;
    int pixels;
  };
  const Case cases[] = {
      {0, 0},    {7, 0},     {8, 1},       {15, 1},      {22, 1},     {23, 2},    {255, 17},
      {1335, 89}, {4590, 306}, {3195, 213}, {-7, 0},     {-8, -1},    {-15, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TwipsToPixels(c.twips), c.pixels) << c.twips << " twips";
  }
}

TEST(WindowLayout, WindowIsCaptionedAndSizedAsDesigned) {
  EXPECT_EQ(kWindowCaption, "Tallowmere v0.1a");
  EXPECT_EQ(TwipsToPixels(kClientWidthTwips), 306);
  EXPECT_EQ(TwipsToPixels(kClientHeightTwips), 213);
  EXPECT_EQ(kValueLabelColour.red, 0);
  EXPECT_EQ(kValueLabelColour.green, 64);
  EXPECT_EQ(kValueLabelColour.blue, 0);
}

TEST(WindowLayout, EveryControlMatchesTheDesign) {
  // The design of the window, control by control, in twips.
  const ControlLayout design[] = {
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
      {"lblOpenConnectionsLBL", ControlKind::kLabel, "fraCurrent", "Open Connections:", 120, 480, 1575, 255},
      {"lblOpenConnections", ControlKind::kValueLabel, "fraCurrent", "xx", 1680, 480, 735, 255},
  };
  ASSERT_EQ(std::size(design), kWindowControls.size());
  for (const ControlLayout& want : design) {
    const ControlLayout* got = Find(want.name);
    ASSERT_NE(got, nullptr) << want.name;
    EXPECT_EQ(got->kind, want.kind) << want.name;
    EXPECT_EQ(got->parent, want.parent) << want.name;
    EXPECT_EQ(got->text, want.text) << want.name;
    EXPECT_EQ(got->left, want.left) << want.name;
    EXPECT_EQ(got->top, want.top) << want.name;
    EXPECT_EQ(got->width, want.width) << want.name;
    EXPECT_EQ(got->height, want.height) << want.name;
  }
}

TEST(WindowLayout, FramesHoldTheirLabelsAndComeFirst) {
  const Box client{0, 0, kClientWidthTwips, kClientHeightTwips};
  std::set<std::string_view> frames_seen;
  for (const ControlLayout& control : kWindowControls) {
    if (control.kind == ControlKind::kFrame) {
      EXPECT_TRUE(control.parent.empty()) << control.name;
      EXPECT_TRUE(Inside(InClientArea(control), client)) << control.name;
      frames_seen.insert(control.name);
      continue;
    }
    // The window builds each frame before it places labels in it.
    EXPECT_TRUE(frames_seen.count(control.parent)) << control.name << " comes before its frame";
    const ControlLayout* frame = FindFrame(control.parent);
    ASSERT_NE(frame, nullptr) << control.name;
    EXPECT_TRUE(Inside(InClientArea(control), InClientArea(*frame))) << control.name;
  }
  ASSERT_EQ(frames_seen.size(), 2u);
  EXPECT_FALSE(Overlap(InClientArea(*FindFrame("fraLoadInfo")), InClientArea(*FindFrame("fraCurrent"))));
  EXPECT_EQ(FindFrame("lblPort"), nullptr) << "a label is not a frame";
}

TEST(WindowLayout, ValueLabelsAreTheStatusLabelsAndStartWithTheirTexts) {
  // Each value label shows the status field of its own name; the window starts with the same
  // texts the server's labels start with.
  struct Field {
    std::string_view name;
    std::string StatusLabels::*field;
  };
  const Field fields[] = {
      {"lblPort", &StatusLabels::lblPort},
      {"lblSockets", &StatusLabels::lblSockets},
      {"lblLogToFile", &StatusLabels::lblLogToFile},
      {"lblLockLog", &StatusLabels::lblLockLog},
      {"lblReferLog", &StatusLabels::lblReferLog},
      {"lblCurrentConnections", &StatusLabels::lblCurrentConnections},
      {"lblOpenConnections", &StatusLabels::lblOpenConnections},
  };
  const StatusLabels initial;
  std::set<std::string_view> value_names;
  std::vector<Box> value_boxes;
  for (const ControlLayout& control : kWindowControls) {
    if (control.kind != ControlKind::kValueLabel) continue;
    EXPECT_TRUE(value_names.insert(control.name).second) << control.name << " twice";
    value_boxes.push_back(InClientArea(control));
    bool known = false;
    for (const Field& field : fields) {
      if (field.name != control.name) continue;
      known = true;
      EXPECT_EQ(control.text, initial.*field.field) << control.name;
    }
    EXPECT_TRUE(known) << control.name << " is no status label";
  }
  EXPECT_EQ(value_names.size(), std::size(fields));
  // The rows touch by a twip or so by design, but no two values share a place or a text line.
  for (size_t a = 0; a < value_boxes.size(); ++a) {
    for (size_t b = a + 1; b < value_boxes.size(); ++b) {
      const Box& one = value_boxes[a];
      const Box& other = value_boxes[b];
      const bool same_line = std::abs(one.top - other.top) < 255 / 2;
      const bool side_by_side = one.right <= other.left || other.right <= one.left;
      EXPECT_TRUE(!same_line || side_by_side) << "value labels " << a << " and " << b;
    }
  }
}

}  // namespace
}  // namespace tallowmere
