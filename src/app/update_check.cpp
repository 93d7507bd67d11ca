#include "app/update_check.h"

#include "app/globals.h"
#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "net/http_read_file.h"
#include "runtime/open_url.h"
#include "runtime/text_ops.h"

void check_for_update() {
  version_text = "1.0.0.3";
  // Compared byte for byte up to the first NUL: a line end or a space after the
  // version counts as a different version.
  const Text reply = to_text(http_read_file(base_url + "/brx/zxbb.txt"));
  if (reply == version_text)
    return;

  const int answer = show_message_box(2, 1, gbk("Brindex提示:"), gbk("有新版本是否下载"), {}, {},
                                      gbk("下载"), gbk("取消"));
  if (answer != 1)
    return;
  open_url(base_url);
  runtime_exit(0);
}
