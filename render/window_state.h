// What the input layer may ask of the game window: foreground, mouse capture and
// whether mouse-button bindings may act. The window thread sets the state.
#pragma once

bool IsMouseCaptured();
// False while there is no window; otherwise whether the game window has the focus.
bool IsGameWindowForeground();
bool AnyMouseButtonDown();
// Whether bindings to mouse buttons may act now; the click that captured the mouse
// does not count until it has been released.
bool MouseButtonsLive();

// Window thread.
void SetGameWindowForeground(bool exists_and_focused);
// Records a capture (remembering whether a button was down at that moment) or its end.
void MarkMouseCaptured(bool captured);
