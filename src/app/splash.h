#pragma once
// SplashWindow: covers the catalogue loading, shows loaded/total every second
// and hands over to MainWindow when the two meet.

// SplashWindow created: starts the animation thread.
void on_splash_created();
// Thread entry of the one-off caption animation.
void splash_animation_thread();
// 48 steps of 25 ms sliding both captions left and fading them in; ends early
// once SplashWindow is gone.
void animate_splash();
// 时钟1 periodic (1000 ms): progress text and the hand-over.
void update_splash_progress();

void register_splash_handlers();
