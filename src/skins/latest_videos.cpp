/*
 * Fetches one video channel's page on the calling thread, pulls thumbnail, title and link out of
 * it with video_pattern, and fills twenty cards of 最新视频列表框. Thumbnails come through PictureFetch
 * on the list's own threads while the cards go in: take waits at most until the list's deadline,
 * and draw_late lets a thumbnail that comes later still reach its card. Each card also lengthens
 * the list, its group box and the scroll bar, and updates the loading caption. A click reads the
 * card's fifth element and opens it through the video-link service.
 */
#include "skins/latest_videos.h"

#include "kit/embedded.h"
#include "kit/image_group.h"
#include "kit/kit.h"
#include "runtime/open_url.h"
#include "runtime/text_ops.h"
#include "skins/card_templates.h"
#include "skins/catalogue_state.h"
#include "skins/picture_fetch.h"
#include "skins/service_hosts.h"
#include "web/http_text.h"
#include "web/regex_matcher.h"

#include <string_view>

// Groups 2 and 4 only span the markup between the attributes; groups 1, 3 and 5 are the ones read.
const Text video_pattern =
    R"re(<div class="v-thumb"><img src="(.*?)"([\s\S]*?)alt="(.*?)"([\s\S]*?)href="(.*?)" data)re";

namespace {

constexpr std::string_view list = "最新视频列表框";
// The list always shows this many cards, filled or not.
constexpr int video_cards = 20;

Text channel_page_url() {
  return "https://" + video_site_host() + "/i/" + video_channel_id() +
         "/videos?spm=a2hzp.8253869.0.0&order=1";
}

// The dark band the white title is drawn on.
Bytes caption_strip_picture() {
  const EmbeddedFileEntry* file = embedded_file("pictures/caption_strip.png");
  // Empty bytes when no such file is embedded.
  return file != nullptr ? Bytes(file->data, file->data + file->size) : Bytes{};
}

// Reads the property and writes it back larger, so repeated calls add up.
void grow(std::string_view control, Property property, int by) {
  const int value = read_control_property(main_window, control, property);
  write_control_property(main_window, control, property, value + by);
}

} // namespace

void load_latest_videos() {
  ImageGroup pictures;
  imagegroup_construct(pictures);
  imagegroup_init(pictures);
  RegexMatcher matcher;

  Text page = http_request_text(channel_page_url());
  matcher.execute(video_pattern, page);
  // With nothing matched the list is left as it is.
  if (matcher.match_count() != 0) {
    iconlist_clear(main_window, list);
  }

  const Bytes strip = caption_strip_picture();
  // Always twenty addresses: past the match count they are empty, and those cards still go in with
  // empty title and link.
  PictureFetch fetched(list, picture_addresses(matcher, video_cards), list_picture_threads,
                       list_pictures_wait);
  // Twenty rounds add 3000 to the list's height, 1400 to the group box's and 40 to the scroll
  // bar's maximum.
  for (int i = 1; i <= video_cards; ++i) {
    grow(list, Property::height, 150);
    grow("分组框EX1", Property::height, 70);
    grow("滚动条EX1", Property::bar_maximum, 2);

    const int n = iconlist_insert_item(main_window, list);
    const int thumbnail = imagegroup_add_image(pictures, fetched.take(i));
    iconlist_set_element_value(main_window, list, n, 1, imagegroup_get_image(pictures, thumbnail));
    // After take, so a thumbnail still on its way lands on card n.
    fetched.draw_late(i, n);
    const int band = imagegroup_add_image(pictures, strip);
    iconlist_set_element_value(main_window, list, n, 2, imagegroup_get_image(pictures, band));
    iconlist_set_element_text(main_window, list, n, 3, matcher.submatch_text(i, 3));
    iconlist_set_element_text(main_window, list, n, 4, "");
    iconlist_set_element_text(main_window, list, n, 5, matcher.submatch_text(i, 5));

    write_control_property(main_window, "正在加载标题", Property::display_text,
                           gbk("正在加载中，请稍候...") + to_text(i) + "/20");
    process_pending_events();
    ++loaded_items;
  }

  videos_loaded = 1;
  iconlist_refresh(main_window, list);
  imagegroup_destroy(pictures);
  page.clear();
  matcher.destroy();
}

void videos_thread() {
  load_latest_videos();
}

void open_video_link(int item, int /*element*/) {
  const Text link = iconlist_get_element_text(main_window, list, item, 5);
  open_url("http://" + video_link_host() + "/?url=https:" + link);
}
