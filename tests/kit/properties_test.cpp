// Properties of windows and controls, read and written from any thread.
#include "kit/kit.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Each test starts the kit, registers the PropertyWindow description and loads it, and TearDown
// destroys the window, so every test begins from the description's own values.
class Properties : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kit_start());
    // label3 carries the values the read-back test checks; tabs has three pages with inner placed
    // on its page 2; clock is a timer with a period of 1000.
    add_test_form("PropertyWindow", R"({
      "window": "PropertyWindow", "left": 5, "top": 6, "width": 300, "height": 200,
      "caption": "属性",
      "controls": [
        { "name": "label0", "kind": "label", "left": 0, "top": 0, "width": 50, "height": 20 },
        { "name": "label1", "kind": "label", "left": 0, "top": 20, "width": 50, "height": 20 },
        { "name": "label2", "kind": "label", "left": 0, "top": 40, "width": 50, "height": 20 },
        { "name": "label3", "kind": "label", "left": 0, "top": 60, "width": 50, "height": 20,
          "caption": "标题", "text_colour": "0x808080", "opacity": 100 },
        { "name": "bar", "kind": "progress", "left": 60, "top": 0, "width": 100, "height": 10 },
        { "name": "scroll", "kind": "scrollbar", "left": 280, "top": 0, "width": 20, "height": 200 },
        { "name": "tabs", "kind": "tabs", "left": 60, "top": 20, "width": 200, "height": 100,
          "pages": 3 },
        { "name": "inner", "kind": "label", "parent": "tabs", "page": 2, "left": 5, "top": 5,
          "width": 20, "height": 10 },
        { "name": "picture", "kind": "picture", "left": 0, "top": 100, "width": 20, "height": 20 },
        { "name": "clock", "kind": "timer", "left": 0, "top": 0, "width": 0, "height": 0,
          "period": 1000 }
      ] })");
    // The description has to be registered with add_test_form before load_window can find it by
    // name; the ASSERT stops the test if loading fails.
    ASSERT_TRUE(load_window("PropertyWindow"));
  }
  void TearDown() override { destroy_window_or_control("PropertyWindow"); }
};

// Each of the four workers owns one label, so no two threads write the same control; the read
// right after each write checks that concurrent writes to other controls do not disturb it.
TEST_F(Properties, WritesFromSeveralWorkersAtOnceAreReadBack) {
  constexpr int rounds = 200;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([i] {
      std::string label = "label" + std::to_string(i);
      for (int n = 1; n <= rounds; ++n) {
        // i * 1000 + n is distinct for every worker and round: worker 2 in round 7 writes 2007, so
        // a value that leaked from another label would be caught.
        write_control_property("PropertyWindow", label, Property::left, i * 1000 + n);
        write_control_property("PropertyWindow", label, Property::display_text,
                               Text("\xD6\xD0") + std::to_string(n));
        EXPECT_EQ(read_control_property("PropertyWindow", label, Property::left), i * 1000 + n);
      }
    });
  }
  // The UI thread keeps painting meanwhile, as it would in the program.
  for (int n = 0; n < 20; ++n)
    pump_ui(2);
  // Joining before the final reads means every write has returned, so each label must hold its
  // worker's last values, from round 200.
  for (auto& worker : workers)
    worker.join();
  for (int i = 0; i < 4; ++i) {
    std::string label = "label" + std::to_string(i);
    // For example label3 must read 3 * 1000 + 200 = 3200.
    EXPECT_EQ(read_control_property("PropertyWindow", label, Property::left), i * 1000 + rounds);
    EXPECT_EQ(read_control_text("PropertyWindow", label, Property::display_text),
              Text("\xD6\xD0") + std::to_string(rounds));
  }
}

// Values given only in the description must come back through the readers without any write.
TEST_F(Properties, DescriptionValuesAreReadBack) {
  EXPECT_EQ(read_control_text("PropertyWindow", "label3", Property::display_text),
            "\xB1\xEA\xCC\xE2"); // 标题 in GBK
  EXPECT_EQ(read_control_property("PropertyWindow", "label3", Property::text_colour), 0x808080);
  EXPECT_EQ(read_control_property("PropertyWindow", "label3", Property::opacity), 100);
  EXPECT_EQ(read_control_property("PropertyWindow", "label3", Property::top), 60);
  EXPECT_EQ(read_control_property("PropertyWindow", "clock", Property::timer_period), 1000);
  // The description gives tabs no current page, and a fresh tabs control is expected to read 1.
  EXPECT_EQ(read_control_property("PropertyWindow", "tabs", Property::current_page), 1);
  // An empty control name is expected to read the window's own left of 5, as naming the window
  // itself does for height on the next line.
  EXPECT_EQ(read_control_property("PropertyWindow", "", Property::left), 5);
  EXPECT_EQ(read_control_property("PropertyWindow", "PropertyWindow", Property::height), 200);
  EXPECT_EQ(read_control_text("PropertyWindow", "", Property::display_text), "\xCA\xF4\xD0\xD4");
}

// One write, and the value expected to read back afterwards.
struct ClampCase {
  const char* control;
  Property property;
  int written;
  int read;
};

TEST_F(Properties, ValuesAreKeptWithinTheirRanges) {
  // The scroll cases need this higher maximum: 300 is kept and 900 comes back as 500, while the
  // progress bar stops at 100.
  write_control_property("PropertyWindow", "scroll", Property::bar_maximum, 500);
  // Cases run in order on shared controls; for tabs, writing 9 and then 0 both leave the 3 written
  // just before in place, so 0 is not raised to page 1.
  const ClampCase cases[] = {
      {"bar", Property::bar_position, 50, 50},      {"bar", Property::bar_position, 150, 100},
      {"bar", Property::bar_position, -5, 0},       {"scroll", Property::bar_position, 300, 300},
      {"scroll", Property::bar_position, 900, 500}, {"scroll", Property::bar_position, -1, 0},
      {"label0", Property::opacity, 300, 255},      {"tabs", Property::current_page, 3, 3},
      {"tabs", Property::current_page, 9, 3},       {"tabs", Property::current_page, 0, 3},
  };
  for (const ClampCase& c : cases) {
    write_control_property("PropertyWindow", c.control, c.property, c.written);
    EXPECT_EQ(read_control_property("PropertyWindow", c.control, c.property), c.read)
        << c.control << " written " << c.written;
  }
  // Position 300 is valid under the maximum of 500; lowering the maximum to 100 must then pull the
  // stored position down to 100.
  write_control_property("PropertyWindow", "scroll", Property::bar_position, 300);
  write_control_property("PropertyWindow", "scroll", Property::bar_maximum, 100);
  EXPECT_EQ(read_control_property("PropertyWindow", "scroll", Property::bar_position), 100)
      << "a smaller maximum pulls the position in";
}

// Missing properties, missing controls and missing windows all read as 0, empty text or no bytes,
// with no failure.
TEST_F(Properties, WhatAControlDoesNotHaveReadsEmpty) {
  EXPECT_EQ(read_control_property("PropertyWindow", "label0", Property::bar_position), 0);
  EXPECT_EQ(read_control_property("PropertyWindow", "nobody", Property::left), 0);
  EXPECT_EQ(read_control_text("PropertyWindow", "bar", Property::picture_data), "");
  EXPECT_TRUE(read_control_bytes("PropertyWindow", "label0", Property::picture_data).empty());
  EXPECT_EQ(read_control_property("NoWindow", "", Property::left), 0);
}

// The bytes include a 0 and an 0xFF and form no picture, yet they must come back unchanged, so
// picture data is stored exactly as written.
TEST_F(Properties, PictureDataIsKeptByteForByte) {
  Bytes not_a_picture{'h', 'e', 'l', 'l', 'o', 0, 0xFF};
  write_control_property("PropertyWindow", "picture", Property::picture_data, not_a_picture);
  EXPECT_EQ(read_control_bytes("PropertyWindow", "picture", Property::picture_data), not_a_picture);
}

TEST_F(Properties, WindowVisibilityAndStateAreKept) {
  write_control_property("PropertyWindow", "", Property::window_state, 2);
  EXPECT_EQ(read_control_property("PropertyWindow", "", Property::window_state), 2);
  write_control_property("PropertyWindow", "", Property::visible, 0);
  EXPECT_EQ(read_control_property("PropertyWindow", "", Property::visible), 0);
  // The write comes from a worker thread; the UI loop is pumped before the read, which must then
  // show 77.
  std::thread worker([] { write_control_property("PropertyWindow", "", Property::left, 77); });
  worker.join();
  pump_ui(5);
  EXPECT_EQ(read_control_property("PropertyWindow", "", Property::left), 77);
}

// inner sits on page 2 of tabs, so destroying tabs must take it too; gone controls read width 0,
// while the sibling label2 and the window stay.
TEST_F(Properties, DestroyingAControlRemovesItAndItsChildren) {
  destroy_window_or_control("PropertyWindow", "tabs");
  EXPECT_EQ(read_control_property("PropertyWindow", "tabs", Property::width), 0);
  EXPECT_EQ(read_control_property("PropertyWindow", "inner", Property::width), 0);
  EXPECT_EQ(read_control_property("PropertyWindow", "label2", Property::top), 40);
  EXPECT_TRUE(window_loaded("PropertyWindow"));
}

} // namespace
