#pragma once
// The skinned UI kit: windows built from the descriptions in forms/, their
// controls, properties and events, icon lists, list boxes, timers and the UI
// loop. Every operation may be called from any thread unless it says otherwise;
// handlers run on the UI thread (extract_progress on the extracting thread).
//
// Windows are named by their description ("MainWindow"), controls by their name
// in it ("英雄列表框", UTF-8 in the source). An empty control name, or the
// window's own name, means the window itself. At most one window of each
// description is loaded at a time.
#include "runtime/text.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

enum class Property {
  left,
  top,
  width,
  height,
  visible,      // 0 or 1
  display_text, // GBK text of a label, button or window
  text_colour,  // 0xBBGGRR
  opacity,      // labels, 0 to 255
  picture_data, // picture boxes: encoded picture bytes
  bar_position, // progress bar (0 to 100) and scroll bar
  bar_maximum,  // scroll bar
  current_page, // tab controls, pages from 1
  timer_period, // timers, milliseconds, 0 = stopped
  window_state, // windows: 0 normal, 2 minimised
};

enum class EventKind {
  created,
  periodic,
  clicked,
  mouse_enters,
  mouse_leaves,
  mouse_pressed,
  item_chosen,          // list box: a = 1-based item
  item_element_clicked, // icon list: a = item, b = element
  position_changed,     // scroll bar: a = new position
  feedback_event,       // label: a, b as raised
  extract_progress,     // ZIP unit: a = percentage
};

struct Event {
  std::string window;
  std::string control;
  EventKind kind;
  int a = 0;
  int b = 0;
};

using Handler = std::function<void(const Event&)>;

// Binds a handler name used in the window descriptions to a function. A name
// that no one registered leaves its event without effect.
void register_handler(std::string_view name, Handler handler);

// Window life. load_window runs the window's `created` handler during the load.
// A modal load runs a nested loop on the UI thread and returns when the window
// is destroyed; other windows get no input meanwhile, timers and posted events
// go on. Returns false when there is no such description. The oldest window
// loaded is the program's main window: when another program destroys its X
// window, the program ends at once (exit code 1, a line on stderr).
bool load_window(std::string_view window, std::string_view parent = {}, bool modal = false);
void destroy_window_or_control(std::string_view window, std::string_view control = {});
bool window_loaded(std::string_view window);

// Properties. Writes apply at once and mark the window for repaint. Reading a
// property a control does not have gives 0, "" or empty bytes.
int read_control_property(std::string_view window, std::string_view control, Property property);
Text read_control_text(std::string_view window, std::string_view control, Property property);
Bytes read_control_bytes(std::string_view window, std::string_view control, Property property);
void write_control_property(std::string_view window, std::string_view control, Property property,
                            int value);
void write_control_property(std::string_view window, std::string_view control, Property property,
                            const Text& value);
void write_control_property(std::string_view window, std::string_view control, Property property,
                            const Bytes& value);

// Posts the label's feedback_event (a, b) to the UI loop and returns at once.
void label_raise_feedback_event(std::string_view window, std::string_view label, int a, int b);
// Raises a ZIP unit's extract_progress event (a = percentage) on the calling thread.
void raise_extract_progress(std::string_view window, std::string_view zip_unit, int percent);

// Repaint requests: redraw marks the control for the next frame, update paints now
// when called on the UI thread.
void redraw_control(std::string_view window, std::string_view control);
void update_control(std::string_view window, std::string_view control);

// Fonts for card elements: face (GBK), size in pixels, style (bit 0 bold), alpha,
// rendering mode. The result is an opaque descriptor the kit reads back.
Bytes make_font_descriptor(const Text& face, int size, int style = 0, int alpha = 255,
                           int render_mode = 4);

// Icon lists (cards). Element kinds: 0 text, 1 image, 2 button. An attribute left
// out takes the kit's default. Item numbers are 1-based.
struct ElementTemplate {
  int kind = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool wrap = false;
  int alignment = 0;
  std::optional<Bytes> font;
  std::optional<int> colour;
  std::optional<Bytes> skin; // encoded picture of a button element
};
void iconlist_insert_element(std::string_view window, std::string_view list, int element,
                             const ElementTemplate& element_template);
int iconlist_insert_item(std::string_view window, std::string_view list, int position = 0,
                         int item_data = 0);
void iconlist_clear(std::string_view window, std::string_view list);
void iconlist_refresh(std::string_view window, std::string_view list);
void iconlist_set_element_text(std::string_view window, std::string_view list, int item,
                               int element, const Text& text);
Text iconlist_get_element_text(std::string_view window, std::string_view list, int item,
                               int element);
// picture_handle from imagegroup_get_image; -1 removes the picture.
void iconlist_set_element_value(std::string_view window, std::string_view list, int item,
                                int element, int picture_handle);
int iconlist_item_count(std::string_view window, std::string_view list);

// List boxes.
int listbox_add_item(std::string_view window, std::string_view list, const Text& text,
                     int icon_handle = -1);
// (i, false, false) deselects item i; (i, true, true) selects item i alone.
void listbox_set_item_selected(std::string_view window, std::string_view list, int item,
                               bool selected, bool clear_others);
int listbox_selected_item(std::string_view window, std::string_view list);

// The UI loop. run_message_loop runs on the UI thread (the thread that called
// kit_start) until runtime_exit or until no window is left.
// Opens the display (SDL) on the calling thread, which becomes the UI thread;
// false when there is no display. Later calls give the first outcome.
bool kit_start();
int run_message_loop();
void process_pending_events();
void delay_with_events(int ms);
void post_to_ui(std::function<void()> work);
bool on_ui_thread();

// Program end: runtime_exit closes the windows, runs the exit routine once and
// ends the process with `code`, without running static destructors.
void register_exit_routine(std::function<void()> routine);
[[noreturn]] void runtime_exit(int code);
