#pragma once
// A hero's skins: a click on a hero card fetches that hero's skin catalogue on
// the UI thread and fills 皮肤列表框 on page 2 of 皮肤选择, then shows the back
// button and starts the timer that keeps it in step with the pages.

// Handler of a click on a hero card; any element opens the card's hero.
void show_hero_skins(int item, int element);
