#include "platform/message_box.h"

#include "platform/sdl_library.h"

#include <cstdlib>

void ShowMessageBox(const char* title, const char* text, MessageBoxIcon icon) {
    // Without a display there is nobody to show it to.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return;
    Uint32 flags = icon == MessageBoxIcon::Error     ? SDL_MESSAGEBOX_ERROR
                   : icon == MessageBoxIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                                     : SDL_MESSAGEBOX_INFORMATION;
    // Reached while reporting a fatal error, so a missing SDL only skips the box.
    if (const SdlLibrary* sdl = SdlIfLoadable()) sdl->ShowSimpleMessageBox(flags, title, text, nullptr);
}
