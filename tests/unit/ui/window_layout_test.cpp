#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "server/status_labels.h"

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

TEST(WindowLayout, FramesHoldTheirLabelsAndComeFirst) {
  const Box client{0, 0, kClientWidthTwips, kClientHeightTwips};
  std::set<std::string_view> frames_seen;
  std::vector<Box> frame_boxes;
  for (const ControlLayout& control : kWindowControls) {
    if (control.kind == ControlKind::kFrame) {
      EXPECT_TRUE(control.parent.empty()) << control.name;
      const Box box = InClientArea(control);
      EXPECT_TRUE(Inside(box, client)) << control.name;
      for (const Box& other : frame_boxes) EXPECT_FALSE(Overlap(box, other)) << control.name;
      frames_seen.insert(control.name);
      frame_boxes.push_back(box);
      continue;
    }
    // The window builds each frame before it places labels in it.
    EXPECT_TRUE(frames_seen.count(control.parent)) << control.name << " comes before its frame";
    EXPECT_EQ(FindFrame(control.name), nullptr) << control.name << " is no frame";
    const ControlLayout* frame = FindFrame(control.parent);
    ASSERT_NE(frame, nullptr) << control.name;
    EXPECT_TRUE(Inside(InClientArea(control), InClientArea(*frame))) << control.name;
  }
  EXPECT_FALSE(frames_seen.empty());
}

TEST(WindowLayout, EveryValueLabelShowsOneStatusFieldAndStartsWithItsText) {
  // The window updates only the value labels the field table names: a value label missing there
  // would keep its first text for ever, an entry without its label would show nothing.
  const StatusLabels initial;
  std::set<std::string_view> value_names;
  for (const ControlLayout& control : kWindowControls) {
    if (control.kind != ControlKind::kValueLabel) continue;
    EXPECT_TRUE(value_names.insert(control.name).second) << control.name << " twice";
    int fields = 0;
    for (const ValueLabelField& field : kValueLabelFields) {
      if (field.name != control.name) continue;
      ++fields;
      EXPECT_EQ(control.text, initial.*field.field) << control.name;
    }
    EXPECT_EQ(fields, 1) << control.name << " shows no status field, or several";
  }
  for (const ValueLabelField& field : kValueLabelFields) {
    EXPECT_TRUE(value_names.count(field.name)) << field.name << " is no value label";
  }
}

TEST(WindowLayout, NoLabelHidesAValue) {
  // The rows touch by a twip or so by design, but no two values share a place on a text line.
  // A caption's box may reach into the value beside it; it must then be drawn first, or its
  // background would paint over the value's text.
  std::vector<const ControlLayout*> drawn;
  for (const ControlLayout& control : kWindowControls) {
    if (control.kind == ControlKind::kFrame) continue;
    const Box box = InClientArea(control);
    for (const ControlLayout* earlier : drawn) {
      const Box other = InClientArea(*earlier);
      const bool same_line = std::abs(box.top - other.top) < (box.bottom - box.top) / 2;
      if (!same_line || !Overlap(box, other)) continue;
      if (earlier->kind == ControlKind::kValueLabel) {
        ADD_FAILURE() << control.name << " is drawn over the value " << earlier->name;
      } else {
        EXPECT_EQ(control.kind, ControlKind::kValueLabel)
            << control.name << " and " << earlier->name << " are captions sharing a place";
      }
    }
    drawn.push_back(&control);
  }
}

}  // namespace
}  // namespace tallowmere
